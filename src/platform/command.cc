// Command words: splitting a configured command line without a shell.
#include "platform/command.h"

namespace velk::platform {

std::vector<std::string> SplitCommandWords(std::string_view text) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) {
        // The word stays open here, so a"b c"d becomes the one word ab cd.
        quote = 0;
      } else {
        cur += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(cur);
      cur.clear();
      inWord = false;
    } else if (c == '"' || c == '\'') {
      quote = c;
      // Even an empty pair of quotes makes a word.
      inWord = true;
    } else {
      cur += c;
      inWord = true;
    }
  }
  // Text ending inside an open quote still gives its word.
  if (inWord) words.push_back(cur);
  return words;
}

std::string_view TextBeforePlaceholder(std::string_view configured) {
  size_t at = configured.find('[');
  // The result views the caller's text and must not outlive it.
  return at == std::string_view::npos ? configured : configured.substr(0, at);
}

}  // namespace velk::platform
