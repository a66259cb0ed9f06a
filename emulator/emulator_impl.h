// The emulator's inner state, shared by the link side and the public calls.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "delivery.h"
#include "fp_emulator.h"
#include "printer.h"
#include "wire.h"

namespace fpemu {

// The command bytes of the logo's header: the logo, and a numbered slot.
constexpr char kLogoCmd = 'L';
constexpr char kSlotLogoCmd = 'M';

struct Emulator::Impl {
  struct ActiveFault {
    Fault fault;
    int seen = 0;
  };
  // One step of a reply: wait, then write.
  struct Action {
    int sleepMs = 0;
    std::vector<uint8_t> bytes;
    bool stream = false;  // a line of a stream: not an answer; dropped once a write fails
  };
  // Logo: an unframed transfer being read; Drop: the rest of a refused one;
  // Raw: an unframed 0x1D command.
  enum class Parse { Idle, Ping, Frame, Logo, Drop, Raw };

  Options opt;
  mutable std::mutex mu;
  Printer printer;
  int master = -1, slave = -1;
  int wake[2] = {-1, -1};
  std::string path, ptsName;
  std::thread thread;
  std::atomic<bool> stop{false};
  bool running = false;
  Clock::time_point t0 = Clock::now();

  std::vector<Exchange> exchanges;
  std::vector<std::vector<uint8_t>> requests;
  std::vector<ActiveFault> faults;
  struct RequestAction {
    uint8_t command;
    int nth;  // requests of the command still to come, this one included
    std::function<void()> action;
  };
  std::vector<RequestAction> requestActions;
  bool present = true;
  int paperPingsLeft = 0;      // > 0: paper comes back after that many 0x07 replies
  Clock::time_point busyUntil{};
  int busyPingsLeft = 0;

  Parse state = Parse::Idle;
  std::vector<uint8_t> frame;
  size_t frameSize = 0;
  static constexpr int kSlotDigitDue = -2;
  int logoSlot = 0;
  std::string logo;
  uint32_t logoSize = 0;
  std::string raw;  // the unframed command so far, without its 0x1D
  Clock::time_point lastByte{};
  Delivery delivery;
  Clock::time_point handedAt{};  // the last write of a piece ended
  ReplyTimes replies;
  std::vector<AnswerTiming> answerTimings;
  bool replyOpen = false;  // the last answer timing waits for the host's next bytes

  uint32_t Ms() const;

  template <class T>
  static void Bound(std::vector<T>& v) {
    if (v.size() >= kMaxRecord) v.erase(v.begin(), v.begin() + static_cast<long>(v.size() / 2));
  }

  void Record(bool fromHost, const uint8_t* p, size_t n);

  // Sleeps until an absolute time, waking early only for Stop().
  void Nap(Clock::time_point until);

  // Writes all of p; *lastWrite (when given) is the time just before the
  // write() that took its last byte.
  bool WriteSome(const uint8_t* p, size_t n, Clock::time_point* lastWrite = nullptr);

  // Counts the time from the request's end to the answer going on the line.
  void NoteReply(Clock::time_point requestEnd, Clock::time_point lineStart);

  // Writes bytes as delivery plans them, napping to each piece's time, for
  // a request that ended (last byte arrived) at requestEnd; `ready`: when
  // the printer had the bytes. Stream lines (answer false) are not answers
  // and leave the reply times alone. False when the host did not take them.
  bool Send(const std::vector<uint8_t>& bytes, Clock::time_point requestEnd,
            Clock::time_point ready, bool answer);

  // The answer timings: a reply's last byte out (extending the open reply),
  // the host's next bytes in.
  void NoteOut(Clock::time_point lastWrite, size_t bytes);
  void NoteIn(Clock::time_point firstRead);

  // The lines of a stream and its end line, with the stream faults that hit them.
  void AddStream(uint8_t seq, uint8_t cmd, const std::vector<std::string>& texts,
                  const std::vector<Fault>& hit, std::vector<Action>& out);

  // Faults that match this event; counts it for every fault that looks at it.
  std::vector<Fault> Match(bool ping, uint8_t code);

  void OnPing(uint8_t b, std::vector<Action>& out);

  // The faults that hit a frame, by what they do to its answer.
  struct FrameFaults {
    std::optional<Fault> replace;         // answers in the command's place
    std::optional<Fault> executedStatus;  // a status instead of the answer
    std::optional<Fault> paperAfter, busyAfter, packet;
    int delayMs = 0;
    bool badCs = false, wrongSeq = false, noLf = false, tooShort = false;
    bool lost = false;
    std::vector<Fault> stream;
  };
  FrameFaults FaultsFor(uint8_t cmd);
  // Executes the command (`done` gets what the printer did) or replaces it,
  // then spoils the answer as the faults say; empty: no answer.
  std::vector<uint8_t> BuildAnswer(const FrameFaults& f, uint8_t seq, uint8_t cmd,
                                   const std::string& data, Answer* done);
  // The packet, the delay, the answer and the stream lines, as actions.
  void HandOut(const FrameFaults& f, uint8_t seq, uint8_t cmd, const Answer& done,
               std::vector<uint8_t> answer, std::vector<Action>& out);
  void OnFrame(std::vector<Action>& out);
  // The AtRequest actions due at a request of cmd.
  void RunRequestActions(uint8_t cmd);

  void Feed(uint8_t b, std::vector<Action>& out);

  void StartRaw();

  void EndRaw(std::vector<Action>& out);

  // STX "97L" (the logo) or STX "97M" and a slot digit start the logo
  // transfer; this printer has no framed command 'L' or 'M' to mistake.
  bool StartsLogo() const;

  void RefuseLogo(std::vector<Action>& out);

  // The BMP is read by its size field, kept by the printer when it is good,
  // and answered with a short answer or refused with 0x0E.
  void OnLogoByte(uint8_t b, std::vector<Action>& out);

  // A frame or a logo is under way: it is dropped after a pause of this
  // length; a raw command ends at its pause (0: nothing under way).
  int PauseMs() const;

  void StartFrame();

  void Run();

  bool Open();

  void Close();
};

}  // namespace fpemu
