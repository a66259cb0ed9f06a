// Run state of one karvo run. One command file per process, so the state is
// module-level and filled once, in the order of the main run.
#pragma once

#include <string>

#include "device_keys.h"
#include "receipt_state.h"
#include "text_limits.h"

class CLumoFP;

// Process exit status; handled internally as the characters '!' to '\''.
enum ExecutorExitStatus : int {
  EXIT_OK = 0,
  EXIT_USAGE = '!',           // 33
  EXIT_INPUT_FILE = '"',      // 34
  EXIT_CONFIG_OR_PORT = '#',  // 35
  EXIT_COMMAND = '$',         // 36
  EXIT_CONTENT = '%',         // 37
  EXIT_FILE_OR_SYNC = '&',    // 38
  EXIT_DEVICE_ERROR = '\'',   // 39
};

// Values of Continue with a meaning; any other value counts as 0.
constexpr int kContinueNew = 0;           // cancel what is open, then start the document
constexpr int kContinueOpenDocument = 1;  // carry on in the document left open
constexpr int kContinueCancelOnly = 2;    // only cancel what is open

// What one run sets, each value as a new process starts with it: the one
// list ResetRunState puts back.
struct RunValues {
  std::string errorText;        // first error text; on success the success text
  int errorFP = 0;              // value written as ErrorFP
  std::string runTimestamp;     // local time at start
  std::string inputFile;        // -f, as written
  std::string outputFile;       // -o, as written
  std::string logFile;          // -l
  std::string deviceName;       // -d, replaced by the root's DeviceName
  int resumePoint = 0;          // -c
  int opCounter = 0;            // counted printer operations so far
  int continueMode = kContinueNew;  // root attribute Continue
  std::string country = device_key::kCountry.byDefault;
  unsigned char operatorId = static_cast<unsigned char>(device_key::kOperatorId.byDefault);
  std::string operatorPwd;
  std::string opLogFile;        // OpLogFile; empty: no operation log
  int deferredPrint = device_key::kDeferredPrint.byDefault;
  int printVat = device_key::kPrintVat.byDefault;
  int detailedReceipt = device_key::kDetailedReceipt.byDefault;
  int iscValue = device_key::kIscValue.byDefault;
  // The printer's payment names, read when first needed and kept for the run.
  PaymentNames paymentNames{};
};
extern RunValues g_run;

// The names the handlers use for the values of g_run.
inline std::string& g_errorText = g_run.errorText;
inline int& g_errorFP = g_run.errorFP;
inline std::string& g_runTimestamp = g_run.runTimestamp;
inline std::string& g_inputFile = g_run.inputFile;
inline std::string& g_outputFile = g_run.outputFile;
inline std::string& g_logFile = g_run.logFile;
inline std::string& g_deviceName = g_run.deviceName;
inline int& g_resumePoint = g_run.resumePoint;
inline int& g_opCounter = g_run.opCounter;
inline int& g_continueMode = g_run.continueMode;
inline std::string& g_country = g_run.country;
inline unsigned char& g_operatorId = g_run.operatorId;
inline std::string& g_operatorPwd = g_run.operatorPwd;
inline std::string& g_opLogFile = g_run.opLogFile;
inline int& g_deferredPrint = g_run.deferredPrint;
inline int& g_printVat = g_run.printVat;
inline int& g_detailedReceipt = g_run.detailedReceipt;
inline int& g_iscValue = g_run.iscValue;
inline PaymentNames& g_paymentNames = g_run.paymentNames;

// The one driver object of the process; its destructor closes the port at exit.
extern CLumoFP g_fiscalPrinter;

// Puts every value of a run back as a new process has it: the values
// above (the driver object closed and made afresh) and those the item and
// customer copies, the progress lines and the code page keep. For more than
// one run in one process.
void ResetRunState();
