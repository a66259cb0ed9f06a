// The driver's serial port: one Linux serial device, opened non-blocking and
// read and written in plain bytes. Line parameters are never touched; the
// serial set-up script owns them.
//
// Input goes through a bounded receive buffer: one read() takes whatever has
// arrived, and callers take it from there as they would from the line. Bytes
// the printer sent after what a caller wanted (the rest of a burst behind an
// answer's line feed, behind a stream's end marker, a late answer) sit in the
// buffer until the next read takes them or a flush or Close drops them, just
// as they sat in the device's queue before; every "the port is empty" (a
// ping try that sees no reply, the silence that ends a stream or an answer
// wait) is the buffer and the device both. A look ahead (PeekWithin) reads
// more behind what is buffered and takes none of it.
#pragma once

#include <termios.h>

#include <cstdint>

#include "clock.h"

class CSerialA {
 public:
  // Room for one unsolicited status packet: 0x1D and four status bytes.
  static constexpr int kStatusBufSize = 32;
  static constexpr int kStatusPacketSize = 5;
  // One process owns the port for its whole run (flock on the opened
  // device). Another owner is waited for this long: longer than any printed
  // document, a long receipt at 9600 baud or a Z report, and than the usual
  // synchronisation or journal download at 115200; a caller facing a longer
  // download hears of it within minutes instead of hanging on it.
  static constexpr unsigned kLockWaitMs = 300000;
  static constexpr unsigned kLockPollMs = 100;
  // Receive buffer: a few UART FIFOs' worth, more than one frame.
  static constexpr int kRxBufSize = 1024;

  CSerialA();
  explicit CSerialA(const char* path);
  virtual ~CSerialA();
  CSerialA(const CSerialA&) = delete;
  CSerialA& operator=(const CSerialA&) = delete;

  // Opens and locks the port; false when it cannot be opened, or when
  // another process held it for all of kLockWaitMs (then InUse()).
  bool Open(const char* path);
  // The last Open failed only because another process holds the port.
  bool InUse() const { return m_inUse; }
  // The port hung up (a pty whose other end closed, a USB adapter pulled
  // out) and nothing it held is left: every timed read ends at once, with
  // nothing, until the port is opened again.
  bool HungUp() const { return m_hungUp && Pending() == 0; }
  void Close();
  // One write call; true only when it took exactly length bytes.
  bool Write(const void* bytes, int length);
  // What has arrived, up to maximum bytes: the buffered bytes, or when there
  // are none, what one non-blocking read() brings. Never waits; true when at
  // least one byte came.
  bool Read(void* buffer, int maximum, unsigned* count);
  // The timed read: up to maximum bytes by the window's end. Buffered bytes
  // are handed out at once, even from a closed window, and the clock is not
  // looked at; when there are none it blocks on the port (through the link
  // clock) for what is left of the window, then one read() takes all that
  // came. Returns the count: 0 only once the window closed with nothing, at
  // once on a hung-up port with nothing left (or for no room).
  int ReadWithin(void* buffer, int maximum, const LinkWindow& window);
  // Timed reads until count bytes came or one came back with none; returns
  // the bytes read.
  int ReadFullWithin(uint8_t* buffer, int count, const LinkWindow& window);
  // The timed read of a stream: as ReadWithin, unless the line stays silent
  // for more than silenceMs first (counted from when it has to wait). It
  // looks at the clock once for each piece it waits for, not for bytes it
  // has buffered.
  int ReadUnlessSilent(void* buffer, int maximum, unsigned silenceMs);
  // When a reply of no set length has ended: once at least `least` bytes
  // came and then the line stayed quiet for quietMs, and not before
  // notBeforeMs from the window's start.
  struct QuietEnd {
    int least;
    uint32_t quietMs;
    uint32_t notBeforeMs;
  };
  // Timed reads of such a reply into buffer, by the window's end at the
  // latest; *count gets the bytes read. True when the reply ended so, or
  // filled maximum; false when the window closed first.
  bool ReadUntilQuiet(uint8_t* buffer, int maximum, const QuietEnd& end,
                      const LinkWindow& window, int* count);
  // A look ahead: the next bytes as timed reads would take them, left for
  // those reads. Copies up to maximum bytes (at most kRxBufSize), through the
  // first `end` byte when one comes (-1: none), waiting within window for
  // those not yet buffered; returns the count copied.
  int PeekWithin(uint8_t* out, int maximum, const LinkWindow& window, int end = -1);
  // Bytes received and not yet taken.
  int Pending() const { return m_rxEnd - m_rxHead; }
  // The timed write: what the port takes of length bytes before window
  // closes, waiting (through the link clock) for room when it takes nothing.
  // Returns the count taken, 0 once the window closed, -1 when the port
  // failed.
  int WriteWithin(const void* bytes, int length, const LinkWindow& window);
  // The line's speed in bits per second as the port is set; 0 when unknown.
  unsigned LineBaud() const;
  // The line time of bytes at that speed, 10 bits a byte, rounded up; at the
  // slowest speed in use when the port does not say, so a working line is
  // never cut short; at lineBaud (0: none) when that is slower, as behind a
  // bridge that says a faster speed than its line's.
  unsigned LineTimeMs(unsigned long long bytes, unsigned lineBaud = 0) const;
  // Drops the buffered bytes and the device's unread input.
  void FlushInput();
  void FlushOutput();
  bool IsOpen() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }

  // Kept by the link layer: the last unsolicited status packet and the two
  // ping reply flags.
  uint8_t m_statusBuf[kStatusBufSize];
  int32_t m_statusLen;
  int32_t m_seen07;
  int32_t m_seen08;
  int32_t m_fd;
  struct termios m_savedTermios;

 private:
  bool m_inUse;
  bool m_hungUp;
  // One read() behind the buffered bytes; true when bytes came. ready: a
  // wait said the read would not block.
  bool ReadDevice(bool ready);
  // Bytes buffered, waiting for them within window when there are none;
  // false when none came.
  bool FillWithin(const LinkWindow& window);
  // More than `have` bytes buffered, waiting within window for the rest;
  // leftNow is what is left of the window now (a caller that has just
  // looked at the clock spares a look). False when they did not come.
  bool FillBeyond(int have, const LinkWindow& window, unsigned leftNow);
  // Hands out up to maximum buffered bytes; returns the count.
  int TakeBuffered(void* buffer, int maximum);
  void DropBuffered();

  uint8_t m_rxBuf[kRxBufSize];
  int32_t m_rxHead;  // next byte to hand out
  int32_t m_rxEnd;   // end of the bytes received
};
