// The fiscal printer driver: one object per printer connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fp_result.h"
#include "serial.h"

class CLumoFP {
 public:
  CLumoFP();
  virtual ~CLumoFP();

  // ---- driver object ----
  FpResult OpenPort(const char* device, int baudRate);
  FpResult ClosePort();
  int GetLineWidth() const { return m_lineWidth; }
  FpResult SetProtocolVariant(unsigned variant);
  int GetProtocolVariant() const { return m_protocolVariant; }
  void SetReportWait(int ms) { m_reportWait = ms; }
  int CopyLastRequest(uint8_t* buf) const;
  int CopyLastAnswer(uint8_t* buf) const;

  // ---- link layer ----
  FpResult SendCommand(uint8_t cmd, bool wait, const void* data, uint8_t len);
  FpResult ReadAnswer(uint8_t* data, uint8_t* len);
  FpResult WaitReady(unsigned timeoutMs);
  // (further link-layer operations: see link.cpp)

  // ---- command families ----
  // (declared below by the command-family files' owners)
  // BEGIN COMMAND FAMILIES
  // END COMMAND FAMILIES

  // Members used from outside the driver by the executor.
  CSerialA m_serial;
  double m_minPayment;
  uint8_t m_lastStatus;
  uint8_t m_busy;
  int m_lineWidth;
  int m_textWidth;
  uint16_t m_retries;
  uint16_t m_retriesLeft;
  int m_retryDelay;
  uint8_t m_txFrame[255];
  uint8_t m_rxFrame[255];
  int m_txLength;
  int m_rxLength;
  int m_protocolVariant;
  int m_reportWait;
};
