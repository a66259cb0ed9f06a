// The console's message table.
#include "messages.h"

const char* const STR_TABLE_COLUMN_TITLE_DEVICE = "Device name";
const char* const STR_TABLE_COLUMN_TITLE_CMDFILE = "Command file";
const char* const STR_TABLE_COLUMN_TITLE_OPERATION = "Operation";
const char* const STR_TABLE_COLUMN_TITLE_TIME = "Time";
const char* const STR_TABLE_COLUMN_TITLE_NUMBER = "\u2116";
const char* const STR_CREATE_FOLDER_DIALOG_TITLE = "Create folder";
const char* const STR_CONTINUE = "Continue";
const char* const STR_OK = "OK";
const char* const STR_CLOSE = "Close";
const char* const STR_ABOUT = "About";
const char* const STR_STOP = "Stop";
const char* const STR_START = "Start";
const char* const STR_EXIT = "Exit";
const char* const STR_INFO = "Information";
const char* const STR_CANCEL = "Cancel";
const char* const STR_RETRY = "Retry";
const char* const STR_ABOUT_PELLIN = "\nKalvex Pellin version 2.2.5\n\n";

const char* const STR_FILE_NOT_EXIST = "File \"%s\" does not exist or cannot be read";
const char* const STR_CREATE_FOLDER_ERR = "Error: the folder \"%s\"\ncanot be created, \"%s\" (%i)";
const char* const STR_CREATE_FOLDER_OK = "The folder \"%s\"\nwas created succesful";
const char* const STR_CREATE_FOLDER = "I will try to create folder \"%s\"";
const char* const STR_CANNOT_CREATE_LOGFILE =
    "Error: cannot create log file \n\"%s\"\n.The error number is %i. Error message: \n\"%s\"\n"
    "Please check or call your system administrator.\n";
const char* const STR_CANNOT_CHANGE_CWD =
    "Error: cannot change working directory to %s, return value is %d, errno is %i, Error "
    "message: \"%s\"\n. Please check or call your system administrator.\n";
const char* const STR_ERROR_POPEN_FGETC =
    "Error: fgetc return error, Error number is %i, Error message is \"%s\"\n";
const char* const STR_ERROR_POPEN_FERROR =
    "Error: ferror() is true, Error number is %i, Error message is \n\"%s\"\n";
const char* const STR_CANNOT_POPEN_COMMAND =
    "Error: cannot execute command for popen \n\"%s\", error is %d, error message: \n\"%s\"\n"
    ".Please check or call your system administrator.\n";
const char* const STR_CANNOT_POPEN =
    "Error: cannot execute \"%s\", error is %d, error message: \n\"%s\".\n"
    "Please check or call your system administrator.\n";
const char* const STR_KARVO_NOT_FOUND =
    "Error: cannot execute karvo.\n%s.\nIt must be in the same directory where pellin exists.\n"
    "Please check or call your system administrator.\n";
const char* const STR_CANNOT_POPEN_KARVO =
    "Error: cannot execute \n\"%s\",\nerror is %d, error message: \n\"%s\"\n"
    ".Please check or call your system administrator.\n";
const char* const STR_CANNOT_OPEN_FILE =
    "Error: cannot open file \"%s\"\nError number is %i. Error message is\n\"%s\".\n"
    "Please check or call your system administrator.\n";
const char* const STR_CANNOT_SEEK =
    "Error while seeking in log file\n%s\nError number is %i. Error message is\n\"%s\"\n";
const char* const STR_CANNOT_SEEK_EOF =
    "Error while seeking the end of log file\n%s\nError number is %i. Error message is\n\"%s\".\n";
const char* const STR_CANNOT_OPEN_INCOMING_FOLDER =
    "Error: Cannot open incoming folder\n\"%s\"\n, error number is %i, error text: \n\"%s\".\n"
    "Please check or call your system administrator.\n";
const char* const STR_CANNOT_RENAME_IN_INCOMING =
    "FATAL !!!\n%s\nThe \"%s\" file could not be renamed to\n\"%s.bak\". Remove or rename it "
    "manually\nelse it will be executed next time you start pellin.\n"
    "Please check or call your system administrator.\n";
const char* const STR_LOGDIR_WRONG_PERMISSIONS =
    "Error: folder which contain log file \"%s\"\ndoes not exist or has wrong permissions\n"
    "Please check or call your system administrator.\n";
// A log file that is a folder, a FIFO, a socket or a block device: its path.
const char* const STR_LOGFILE_NOT_REGULAR =
    "Error: log file \"%s\"\nis not a file the console can append to and read back (a folder, "
    "FIFO, socket or block device)\n"
    "Please check or call your system administrator.\n";
const char* const STR_STOPSYNC_WRONG_PERMISSIONS =
    "Error: folder which contain Stop Sync \"%s\"\ndoes not exist or has wrong permissions\n"
    "Please check or call your system administrator.\n";
const char* const STR_ERROR_WRONG_PERMISSIONS =
    "Error: error folder \"%s\"\ndoes not exist or has wrong permissions\n"
    "Please check or call your system administrator.\n";
const char* const STR_SUCCESS_WRONG_PERMISSIONS =
    "Error: success folder \"%s\"\ndoes not exist or has wrong permissions\n"
    "Please check or call your system administrator.\n";
const char* const STR_INCOMING_WRONG_PERMISSIONS =
    "Error: incoming folder \"%s\"\ndoes not exist or has wrong permissions.\n"
    "Please check or call your system administrator.\n";
const char* const STR_CANNOT_MALLOC = "Cannot allocate memory\n";
const char* const STR_WRONG_PERMISSIONS =
    "Error: not enough permissions to work.\nCheck for existence and permissions for every GUI_ "
    "entry in config file.\nPlease check or call your system administrator.\n";
const char* const STR_CONF_FOLDER_NOT_EXIST_OR_EMPTY =
    "Error: \"%s\" section is empty or missing in both sections:\n[%s] and [%s] of config file.\n"
    "Please check and edit \"%skarvo.conf\"\nor call your system administrator";
const char* const STR_KF_LOAD =
    "Error loading configuration file \"karvo.conf\":\nError: %s\n"
    "Please check or call your system administrator.\n";
// Copy of a prepared command file into the incoming folder failed: source, target, error text.
const char* const STR_CANNOT_COPY_USER_COMMAND =
    "Error: cannot copy \"%s\"\nto \"%s\".\nError message: \"%s\"\n"
    "Please check or call your system administrator.\n";
// A success or error folder that is the incoming folder itself: key, folder, program folder.
const char* const STR_FOLDER_IS_INCOMING =
    "Error: \"%s\" names the incoming folder \"%s\".\nCommand files would be executed again and "
    "again.\nPlease check and edit \"%skarvo.conf\"\nor call your system administrator";
// A run record left by a console that ended during the run: command file, its new name.
const char* const STR_RUN_INTERRUPTED =
    "File \"%s\" was being executed when pellin ended and may have been printed: moved to "
    "the error folder as \"%s\", not executed again";
// A command file that could not be filed: command file, "success" or "error", its new name.
const char* const STR_KEPT_AS_BAK =
    "File \"%s\" could not be moved to the %s folder: kept as \"%s\" in the incoming folder";
// A file an earlier pellin left under a command file's filing name with no record of its
// run: command file, its .bak name.
const char* const STR_STALE_FILING_KEPT =
    "A file an earlier pellin was filing as \"%s\", which may have been printed, was found: "
    "kept as \"%s\" in the incoming folder, not executed";
// Another file under the name of the file karvo ran: command file.
const char* const STR_FILE_REPLACED =
    "File \"%s\" was replaced since karvo started on it: the new file stays in the incoming "
    "folder and runs in its turn, from its start";
// The same when a file stood under the name again: command file, the new file's name.
const char* const STR_FILE_REPLACED_AS =
    "File \"%s\" was replaced since karvo started on it: the new file stays in the incoming "
    "folder as \"%s\" and runs in its turn, from its start";
// The new file under the name of the file karvo ran cannot get a command-file name again:
// command file, the system's error text, the name it stands under.
const char* const STR_CANNOT_PUT_BACK =
    "FATAL !!!\nFile \"%s\" was replaced since karvo started on it, and the new file could not "
    "be given back a name that runs:\n%s\nIt stands in the incoming folder as \"%s\": the next "
    "start of pellin tries again,\nor rename it manually.\n"
    "Please check or call your system administrator.\n";
// Shown while the console ends during a run.
const char* const STR_WAITING_FOR_KARVO =
    "Waiting for karvo to end...\nThe stop file was written: a long operation ends at its next "
    "step.";
// The run record cannot be written: its path, the system's error text.
const char* const STR_CANNOT_WRITE_RUN_RECORD =
    "Error: cannot write the run record\n\"%s\"\nError message: \"%s\"\n"
    "Without it a command file could be executed twice, so none is executed.\n"
    "Please check or call your system administrator.\n";
// The run record cannot be removed after its file was filed: its path, the system's error text.
const char* const STR_CANNOT_REMOVE_RUN_RECORD =
    "Error: cannot remove the run record\n\"%s\"\nError message: \"%s\"\n"
    "Left there it names a run that has ended, so no further command file is executed.\n"
    "Please check or call your system administrator.\n";
// Shown at start-up while the karvo of a console that was killed still runs: command file.
const char* const STR_WAITING_FOR_EARLIER_KARVO =
    "Waiting for karvo to end...\nThe karvo that ran \"%s\" when pellin ended still runs: "
    "polling starts once it has ended.";
// A run that ended by a signal: command file, signal number, signal name.
const char* const STR_KARVO_ENDED_BY_SIGNAL = "File \"%s\": karvo was ended by signal %d (%s)";
// A run that appended no log line: command file, exit status.
const char* const STR_KARVO_WROTE_NO_LOG_LINE =
    "File \"%s\": karvo ended with exit status %d and wrote no log line";
// The same when the log is a device, which keeps nothing to read back: command file, status.
const char* const STR_KARVO_LOG_IS_A_DEVICE =
    "File \"%s\": karvo ended with exit status %d; the log is a device, nothing is read back";
// Follows any of the three above when the file was filed: "success" or "error", its new name.
const char* const STR_KARVO_FILE_MOVED = "; moved to the %s folder as \"%s\"";
