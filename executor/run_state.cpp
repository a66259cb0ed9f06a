// The run state of one karvo run, in one place.
#include "run_state.h"

#include <cstring>
#include <new>

#include "lumo_fp.h"

std::string g_errorText;
int g_errorFP = 0;
std::string g_runTimestamp;
std::string g_inputFile;
std::string g_outputFile;
std::string g_logFile;
std::string g_deviceName;
int g_resumePoint = 0;
int g_opCounter = 0;
int g_continueMode = kContinueNew;
std::string g_country = "BG";
unsigned char g_operatorId = 1;
std::string g_operatorPwd;
std::string g_opLogFile;
int g_deferredPrint = 0;
int g_printVat = 0;
int g_detailedReceipt = 0;
int g_iscValue = 5;
PaymentNames g_paymentNames;

CLumoFP g_fiscalPrinter;

void ResetRunState() {
  g_errorText.clear();
  g_errorFP = 0;
  g_runTimestamp.clear();
  g_inputFile.clear();
  g_outputFile.clear();
  g_logFile.clear();
  g_deviceName.clear();
  g_resumePoint = 0;
  g_opCounter = 0;
  g_continueMode = kContinueNew;
  g_country = "BG";
  g_operatorId = 1;
  g_operatorPwd.clear();
  g_opLogFile.clear();
  g_deferredPrint = 0;
  g_printVat = 0;
  g_detailedReceipt = 0;
  g_iscValue = 5;
  std::memset(&g_paymentNames, 0, sizeof g_paymentNames);
  g_fiscalPrinter.~CLumoFP();
  new (&g_fiscalPrinter) CLumoFP();
}
