// Result codes of every printer operation: 0, a printer status byte, or a driver code.
#pragma once

typedef int FpResult;

enum : int {
  FP_OK = 0,
  FP_ERR_NO_STATUS_PACKET = 256,
  FP_ERR_INPUT = 257,
  FP_ERR_TIMEOUT = 258,
  FP_ERR_NAK = 259,
  FP_ERR_CHECKSUM = 260,
  FP_ERR_SHORT_ANSWER = 261,
  FP_ERR_ANSWER_CONTENT = 262,
  FP_ERR_CANNOT_COMPLETE = 263,
  FP_ERR_LOGO_FILE = 264,
  FP_ERR_NOT_FOUND = 265,
  FP_ERR_BUSY = 266,
  FP_ERR_BLOCK_NUMBER = 267,
  FP_ERR_FILE_IO = 268,
  FP_ERR_BUSY_TOO_LONG = 269,
  FP_ERR_INCOMPATIBLE = 270,
  FP_ERR_ITEM_DB_NOT_SYNCED = 272,
};

// High nibble of the status byte.
enum FpState : int {
  FP_STATE_OK = 0,
  FP_STATE_PAPER_OUT = 1,
  FP_STATE_REGISTERS_OVERFLOW = 2,
  FP_STATE_INVALID_CLOCK = 3,
  FP_STATE_FISCAL_RECEIPT_OPEN = 4,
  FP_STATE_PAYMENT_INCOMPLETE = 5,
  FP_STATE_NONFISCAL_RECEIPT_OPEN = 6,
  FP_STATE_PAYMENT_FINISHED = 7,
  FP_STATE_FISCAL_MEMORY_READ_ONLY = 8,
  FP_STATE_WRONG_PASSWORD = 9,
  FP_STATE_NO_DISPLAY = 10,
  FP_STATE_DAILY_REPORT_DUE = 11,
  FP_STATE_OVERHEAT = 12,
  FP_STATE_POWER_DOWN = 13,
  FP_STATE_JOURNAL_FULL = 14,
  FP_STATE_CONDITIONS_NOT_MET = 15,
};

// Low nibble of the status byte: the result of the last command.
enum FpCommandResult : int {
  FP_CMD_OK = 0,
  FP_CMD_INVALID = 1,
  FP_CMD_ILLEGAL = 2,
  FP_CMD_REPORT_UNCOMMITTED = 3,
  FP_CMD_SYNTAX_ERROR = 4,
  FP_CMD_INPUT_OVERFLOW = 5,
  FP_CMD_INPUT_ZERO = 6,
  FP_CMD_NO_TRANSACTION_TO_VOID = 7,
  FP_CMD_INSUFFICIENT_SUBTOTAL = 8,
  FP_CMD_TAX_GROUP_CONFLICT = 9,
};

inline int FpStateOf(int status) { return (status >> 4) & 0x0F; }
inline int FpCommandResultOf(int status) { return status & 0x0F; }
