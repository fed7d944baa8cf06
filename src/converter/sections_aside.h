// The sections of the REP's HEADERS.DAT written on a thread of their own,
// beside the walk: the walk only hands over what each crossing message
// needs, in batches, while the thread reads the source sections, rewrites
// and writes them.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "converter/headers_writer.h"

namespace velk::converter {

class SectionsAside {
 public:
  /// `writer` must outlive this and is used by no one else until Finish.
  explicit SectionsAside(SectionWriter& writer) : writer_(writer) {}
  SectionsAside(const SectionsAside&) = delete;
  SectionsAside& operator=(const SectionsAside&) = delete;
  ~SectionsAside() { Finish(); }

  /// A crossing message, as SectionWriter::Crossed takes it; the header is
  /// copied.
  void Crossed(int64_t sourceOffset, int64_t repOffset, int16_t sourceConference,
               int64_t repConference, const uint8_t* header, const AddedLines* added);
  /// Every section handed over is written (or failed) when it returns.
  void Finish();

 private:
  struct Message {
    int64_t sourceOffset, repOffset;
    int16_t sourceConference;
    int64_t repConference;
    std::array<uint8_t, 128> header;
    std::optional<AddedLines> added;
  };
  // Messages in a batch, and batches handed over but not yet written: the
  // memory stays bounded, whatever the packet's size.
  static constexpr size_t kBatch = 512;
  static constexpr size_t kQueued = 2;

  void Hand();
  void Loop();
  void Write(std::vector<Message>& batch);

  SectionWriter& writer_;
  std::vector<Message> filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<Message>> queue_;
  bool stop_ = false;
  bool started_ = false;  // a thread was tried
  std::thread thread_;
};

}  // namespace velk::converter
