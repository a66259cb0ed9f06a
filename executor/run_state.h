// Run state of one karvo run. One command file per process, so the state is
// module-level and filled once, in the order of the main run.
#pragma once

#include <string>

#include "receipt_state.h"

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

// Limits of the run's texts (characters kept; buffers are one byte larger).
constexpr size_t kErrorTextSize = 512;
constexpr size_t kPathSize = 512;
constexpr size_t kDeviceNameSize = 64;
constexpr size_t kCountrySize = 10;
constexpr size_t kOperatorPwdSize = 5;

extern std::string g_errorText;      // first error text; on success the success text
extern int g_errorFP;                // value written as ErrorFP
extern std::string g_runTimestamp;   // local time at start
extern std::string g_inputFile;      // -f, as written
extern std::string g_outputFile;     // -o, as written
extern std::string g_logFile;        // -l
extern std::string g_deviceName;     // -d, replaced by the root's DeviceName
extern int g_resumePoint;            // -c
extern int g_opCounter;              // counted printer operations so far
extern int g_continueMode;           // root attribute Continue
extern std::string g_country;        // Country key, "BG" by default
extern unsigned char g_operatorId;   // OperatorId, default 1
extern std::string g_operatorPwd;    // OperatorPwd
extern std::string g_opLogFile;      // OpLogFile; empty: no operation log
extern int g_deferredPrint;
extern int g_printVat;
extern int g_detailedReceipt;
extern int g_iscValue;

// Values of Continue with a meaning; any other value counts as 0.
constexpr int kContinueNew = 0;           // cancel what is open, then start the document
constexpr int kContinueOpenDocument = 1;  // carry on in the document left open
constexpr int kContinueCancelOnly = 2;    // only cancel what is open

// The printer's payment names, read when first needed and kept for the run.
extern PaymentNames g_paymentNames;

// The one driver object of the process; its destructor closes the port at exit.
extern CLumoFP g_fiscalPrinter;

// Puts every value above back as a new process has it (the driver object
// closed and made afresh), for more than one run in one process.
void ResetRunState();
