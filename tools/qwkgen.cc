// qwkgen: writes an unpacked test packet (MESSAGES.DAT, CONTROL.DAT and the
// host's net status) into a directory, for the tests, the demo and the
// benchmark. The same options and seed always give the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/program_info.h"

namespace {

// QWK texts end a line with this one byte in place of CR LF.
constexpr char kLineEnd = static_cast<char>(227);

// The help text repeats these defaults by hand, so a changed default has to be changed there too.
struct Options {
  std::string dir;
  std::string bbsid = "HOSTPKT";
  std::string bbsName = "Generated Board";
  std::string sysop = "Pat Sysop";
  long messages = 20;
  std::vector<int> conferences;  // empty: 1 .. conferenceCount
  int conferenceCount = 3;
  int firstConference = 1;
  long minText = 200;
  long maxText = 3000;
  int privatePercent = 10;
  int taggedPercent = 0;
  int tearPercent = 10;
  int sysopPercent = 5;
  uint64_t seed = 1;
  std::string net = "netflags";  // netflags, trailer128, trailer256, none
  long netflagsSize = -1;        // -1: one byte per conference plus one
  std::vector<long> deniedPositions;
  std::string wordsPath;  // a text file, or a directory of them
};

constexpr std::string_view kHelp = R"(Usage: qwkgen --out DIR [options]
       qwkgen --help | --version

Writes MESSAGES.DAT, CONTROL.DAT and the net status of a synthetic packet
into the directory DIR, for tests, demos and benchmarks. The same options and
seed always give the same bytes. The default of each option in brackets.

  --out DIR             the directory to write into (it must exist)
  --bbsid NAME          packet name in block 1 and CONTROL.DAT (HOSTPKT)
  --sysop NAME          sysop line of CONTROL.DAT (Pat Sysop)
  --messages N          number of messages (20)
  --conferences N       conferences 1..N, or from --first-conference (3)
  --conference-list L   comma-separated conference numbers instead
  --first-conference K  number of the first conference (1)
  --words PATH          draw the texts from the words of a text file, or of
                        every regular file in a directory, in runs of 1 to
                        20 words from random places, so that they compress
                        as prose does (/usr/share/common-licenses: about
                        3.6:1 under deflate); without it, from 24 words
  --min-text B          shortest message text in bytes (200)
  --max-text B          longest message text in bytes (3000)
  --private PCT         share of private messages, statuses from the set (10)
  --tagged PCT          share of messages already tagged with "*" (0)
  --tear PCT            share of texts that already end in a tear line (10)
  --sysop-to PCT        share of messages to or from "SYSOP" (5)
  --seed S              random seed (1)
  --net KIND            netflags, trailer128, trailer256 or none (netflags)
  --netflags-size N     bytes of NETFLAGS.DAT (conferences + 1)
  --deny L              comma-separated positions whose net-status byte is 0
  --help                show this text and exit
  --version             show the version and exit

Exit status: 0 written, 1 a file that cannot be written, 2 a wrong command
line (this text then goes to standard error).
)";

// The whole string has to be a number: "12x" stops at the x and is refused, and an empty string is
// refused because nothing was read. `out` is left alone on failure.
bool ParseLong(const char* text, long* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') return false;
  *out = v;
  return true;
}

// "4,7" gives 4 up to the comma, then 7 with no comma left, which ends the loop. An empty item, as
// in "4,,7" or after a trailing comma, is refused by ParseLong; the numbers before it have been
// added to `out` by then.
bool ParseList(const std::string& text, std::vector<long>* out) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    long v;
    if (!ParseLong(item.c_str(), &v)) return false;
    out->push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// A kind added here also needs a branch in main, which writes no net status for a name it does not
// match; "none" relies on that.
bool NetKindKnown(const std::string& kind) {
  return kind == "netflags" || kind == "trailer128" || kind == "trailer256" || kind == "none";
}

// The options that take text; a setter's false refuses the value.
struct TextOption {
  std::string_view name;
  // A plain function pointer, so the setters in the table must be lambdas without captures.
  bool (*set)(const char* value, Options* o);
};

constexpr TextOption kTextOptions[] = {
    {"--out",
     [](const char* v, Options* o) {
       o->dir = v;
       return true;
     }},
    {"--bbsid",
     [](const char* v, Options* o) {
       o->bbsid = v;
       return true;
     }},
    {"--sysop",
     [](const char* v, Options* o) {
       o->sysop = v;
       return true;
     }},
    {"--words",
     [](const char* v, Options* o) {
       o->wordsPath = v;
       return true;
     }},
    {"--net", [](const char* v, Options* o) { return NetKindKnown(o->net = v); }},
    {"--conference-list",
     [](const char* v, Options* o) {
       // Parsed apart as longs, then added to the conferences as ints. Giving the option twice
       // joins the two lists.
       std::vector<long> list;
       if (!ParseList(v, &list) || list.empty()) return false;
       for (long c : list) o->conferences.push_back(static_cast<int>(c));
       return true;
     }},
    {"--deny", [](const char* v, Options* o) { return ParseList(v, &o->deniedPositions); }},
};

// The options that take a whole number, 0 or more.
struct CountOption {
  std::string_view name;
  void (*set)(long n, Options* o);
};

constexpr CountOption kCountOptions[] = {
    {"--messages", [](long n, Options* o) { o->messages = n; }},
    {"--conferences", [](long n, Options* o) { o->conferenceCount = static_cast<int>(n); }},
    {"--first-conference", [](long n, Options* o) { o->firstConference = static_cast<int>(n); }},
    {"--min-text", [](long n, Options* o) { o->minText = n; }},
    {"--max-text", [](long n, Options* o) { o->maxText = n; }},
    {"--private", [](long n, Options* o) { o->privatePercent = static_cast<int>(n); }},
    {"--tagged", [](long n, Options* o) { o->taggedPercent = static_cast<int>(n); }},
    {"--tear", [](long n, Options* o) { o->tearPercent = static_cast<int>(n); }},
    {"--sysop-to", [](long n, Options* o) { o->sysopPercent = static_cast<int>(n); }},
    {"--seed", [](long n, Options* o) { o->seed = static_cast<uint64_t>(n); }},
    {"--netflags-size", [](long n, Options* o) { o->netflagsSize = n; }},
};

// Text options are looked up first because their values need not be numbers. After that the value
// must be a whole number of 0 or more before the name is even compared, so a bad number and an
// unknown name are refused alike. The -1 of `netflagsSize` can therefore only come from the
// default.
bool SetOption(std::string_view name, const char* value, Options* o) {
  for (const TextOption& option : kTextOptions) {
    if (name == option.name) return option.set(value, o);
  }
  long n = 0;
  if (!ParseLong(value, &n) || n < 0) return false;
  for (const CountOption& option : kCountOptions) {
    if (name == option.name) {
      option.set(n, o);
      return true;
    }
  }
  return false;
}

// Every option takes a value.
bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i += 2) {
    // Arguments are taken in pairs, so a last name without a value is refused before argv is read
    // past its end.
    if (i + 1 >= argc || !SetOption(argv[i], argv[i + 1], o)) return false;
  }
  // Filled in after the loop so that --conferences and --first-conference may come in either
  // order: 3 conferences from 5 give 5, 6 and 7. Both are ignored when a list was given.
  if (o->conferences.empty()) {
    if (o->conferenceCount < 1) return false;
    for (int i = 0; i < o->conferenceCount; ++i) o->conferences.push_back(o->firstConference + i);
  }
  // The range check also guards the draw of the text length, since uniform_int_distribution
  // requires its lower bound not to exceed the upper.
  return !o->dir.empty() && o->minText <= o->maxText;
}

// Gives exactly `width` bytes, cutting or padding on the right: "ALL" in 5 becomes "ALL" and two
// blanks. The fixed offsets in Header and the size of block 1 depend on this.
std::string Fit(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

// The words of a text file, or of the regular files (not links) of a
// directory in the order of their names; split at blanks and line ends.
bool ReadWords(const std::string& path, std::vector<std::string>* words) {
  namespace fs = std::filesystem;
  // With an error code a directory that cannot be opened does not throw; it gives no files, hence
  // no words, and the function returns false.
  std::error_code ec;
  std::vector<fs::path> files;
  if (fs::is_directory(path, ec)) {
    for (const fs::directory_entry& e : fs::directory_iterator(path, ec)) {
      if (e.is_regular_file(ec) && !e.is_symlink(ec)) files.push_back(e.path());
    }
    // The order of a directory iteration is unspecified; without the sort the same seed could pick
    // different words from the same directory.
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string w;
    while (in >> w) words->push_back(w);
  }
  // A file that cannot be opened adds nothing, so reading fails only when no file gave a word.
  return !words->empty();
}

// Makes texts and headers from a single random engine. Each draw moves that engine on, so adding,
// dropping or reordering a draw changes what follows it for the same seed. The options are held by
// reference and must outlive the generator.
class Generator {
 public:
  Generator(const Options& o, std::vector<std::string> words)
      : o_(o), rng_(o.seed), words_(std::move(words)) {}

  long Uniform(long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng_); }
  // Uniform includes both bounds, so 10 is met by the draws 0 to 9 of 100; 0 is never met, and 100
  // or more always is.
  bool Chance(int percent) { return Uniform(0, 99) < percent; }

  std::string Text() {
    static const char* const kWords[] = {
        "the",  "node",   "host",    "packet", "mail",   "conference", "reply", "board",
        "line", "modem",  "network", "echo",   "thanks", "message",    "today", "about",
        "QWK",  "upload", "door",    "sysop",  "and",    "is",         "of",    "to"};
    // A target, not the exact size: the loop stops after the word that reaches it, and the last
    // line end and any tear line come on top. Even a length of 0 gives one line end, so the text
    // is never empty.
    long length = Uniform(o_.minText, o_.maxText);
    std::string text;
    std::string line;
    size_t at = 0;  // the next word of the run drawn from words_
    long run = 0;   // words left in that run
    while (static_cast<long>(text.size() + line.size()) < length) {
      const char* w;
      if (words_.empty()) {
        w = kWords[Uniform(0, sizeof(kWords) / sizeof(kWords[0]) - 1)];
      } else {
        // A new run starts when the old one is used up or has reached the end of the word list.
        // Taking neighbouring words keeps the phrases of the source together.
        if (run == 0 || at >= words_.size()) {
          at = static_cast<size_t>(Uniform(0, static_cast<long>(words_.size()) - 1));
          run = Uniform(1, 20);
        }
        w = words_[at++].c_str();
        --run;
      }
      // The 1 is for the blank between words, so a line holds at most 72 bytes: 66 and a word of 5
      // still fit. A word of 72 or more is not split but gets a line to itself.
      if (line.size() + std::strlen(w) + 1 > 72) {
        text += line + kLineEnd;
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += w;
    }
    text += line + kLineEnd;
    if (Chance(o_.tearPercent)) text += std::string("--- Other Mail 1.0") + kLineEnd;
    return text;
  }

  std::string Header(long number, int conference, const std::string& text) {
    static const char kPrivate[] = "*+~`%^!#$";
    // Starts as one blank block. Each replacement is as long as the field it overwrites, which
    // keeps the header at 128 bytes and the later offsets right; a replacement of another length
    // would shift everything behind it.
    std::string h(128, ' ');
    // The upper bound 8 belongs to the nine marks in kPrivate and has to follow any change to that
    // set. Messages that are not private get a blank or '-' with equal chance.
    h[0] = Chance(o_.privatePercent) ? kPrivate[Uniform(0, 8)] : (Chance(50) ? ' ' : '-');
    h.replace(1, 7, Fit(std::to_string(number), 7));
    // A fixed date rather than the clock's, since the output may depend only on the options and
    // the seed.
    h.replace(8, 8, "03-07-26");
    char time[6];
    std::snprintf(time, sizeof time, "%02ld:%02ld", Uniform(0, 23), Uniform(0, 59));
    h.replace(16, 5, time);
    bool toSysop = Chance(o_.sysopPercent);
    // Tested only when the message is not to the sysop, so none has the sysop on both sides. The
    // skipped test also draws no number.
    bool fromSysop = !toSysop && Chance(o_.sysopPercent);
    h.replace(21, 25, Fit(toSysop ? "SYSOP" : "ALL", 25));
    h.replace(46, 25, Fit(fromSysop ? "Sysop" : "User " + std::to_string(Uniform(1, 500)), 25));
    h.replace(71, 25, Fit("Subject " + std::to_string(number), 25));
    // The header counts as a block: 300 bytes of text fill 3 blocks and give 4. Text already
    // padded to 384 gives the same 4.
    long blocks = 1 + static_cast<long>((text.size() + 127) / 128);
    h.replace(116, 6, Fit(std::to_string(blocks), 6));
    h[122] = static_cast<char>(0xE1);
    // Stored low byte first in 16 bits: conference 300 is 0x012C and becomes 0x2C, 0x01.
    uint16_t c = static_cast<uint16_t>(conference);
    h[123] = static_cast<char>(c & 0xFF);
    h[124] = static_cast<char>(c >> 8);
    h[127] = Chance(o_.taggedPercent) ? '*' : ' ';
    return h;
  }

 private:
  const Options& o_;
  std::mt19937_64 rng_;
  std::vector<std::string> words_;
};

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test because buffered bytes may reach the disk only then. The one test
  // covers a failed open, write or close.
  f.close();
  if (!f) {
    std::fprintf(stderr, "qwkgen: %s: cannot be written\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Asked before the options are parsed, since ParseOptions wants a value after each name and
  // would refuse a lone --help.
  if (std::optional<int> status =
          velk::platform::AnswerHelpOrVersion(argc, argv, "qwkgen", kHelp)) {
    return *status;
  }
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fwrite(kHelp.data(), 1, kHelp.size(), stderr);
    return 2;
  }
  std::vector<std::string> words;
  // Read before MESSAGES.DAT is opened, because opening truncates it; a bad words path leaves an
  // existing packet as it was.
  if (!o.wordsPath.empty() && !ReadWords(o.wordsPath, &words)) {
    std::fprintf(stderr, "qwkgen: %s: no words to read\n", o.wordsPath.c_str());
    return 1;
  }
  Generator gen(o, std::move(words));
  std::string messagesPath = o.dir + "/MESSAGES.DAT";
  std::ofstream out(messagesPath, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "qwkgen: %s: cannot be written\n", messagesPath.c_str());
    return 1;
  }
  // Fills block 1, so the first message header starts at offset 128.
  out << Fit("Produced by qwkgen", 128);
  // Messages come grouped by conference, as boards write them.
  size_t confs = o.conferences.size();
  for (long i = 0; i < o.messages; ++i) {
    // Spreads the messages evenly and in order: with 20 messages and 3 conferences, 0 to 6 get
    // index 0 (6 * 3 / 20), 7 to 13 index 1 and 14 to 19 index 2. As `i` stays below the number of
    // messages, the index stays below `confs`.
    size_t index = static_cast<size_t>(i * static_cast<long>(confs) / std::max(o.messages, 1L));
    std::string text = gen.Text();
    // Pads to whole blocks so that the next header falls on a block boundary: 300 leaves a rest of
    // 44, and 84 blanks make 384. A text that already fits gets none.
    if (text.size() % 128) text.append(128 - text.size() % 128, ' ');
    out << gen.Header(i + 1, o.conferences[index], text) << text;
  }
  // This kind of net status goes straight behind the last message in the same file, so it has to
  // be written before the close.
  if (o.net == "trailer128" || o.net == "trailer256") {
    out << std::string(o.net == "trailer128" ? 128 : 256, '\x01');
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "qwkgen: %s: cannot be written\n", messagesPath.c_str());
    return 1;
  }

  if (o.net == "netflags") {
    long size = o.netflagsSize >= 0 ? o.netflagsSize : static_cast<long>(confs) + 1;
    std::string flags(static_cast<size_t>(size), '\x01');
    for (long p : o.deniedPositions) {
      // Positions count from 1, so 4 clears flags[3]. Positions outside the file are passed over
      // without an error.
      if (p >= 1 && p <= size) flags[static_cast<size_t>(p - 1)] = '\0';
    }
    if (!WriteFile(o.dir + "/NETFLAGS.DAT", flags)) return 1;
  }

  // Readers find these values by line number, so the order is fixed and the empty line must stay.
  // The last value is the number of conferences less one: 3 are written as 2, and three pairs of
  // lines follow.
  std::string control;
  for (const std::string& line :
       {o.bbsName, std::string("Anytown"), std::string("555-0100"), o.sysop + ", Sysop",
        "0," + o.bbsid, std::string("03-07-2026,09:05:02"), std::string("NODE USER"),
        std::string(""), std::string("0"), std::to_string(o.messages),
        std::to_string(static_cast<long>(confs) - 1)}) {
    control += line + "\r\n";
  }
  for (size_t i = 0; i < confs; ++i) {
    control += std::to_string(o.conferences[i]) + "\r\n";
    control += "Conference " + std::to_string(o.conferences[i]) + "\r\n";
  }
  // Names of the welcome, news and goodbye screens; the program writes no such files.
  control += "HELLO\r\nNEWS\r\nGOODBYE\r\n";
  return WriteFile(o.dir + "/CONTROL.DAT", control) ? 0 : 1;
}
