#pragma once
// Splitting a text at one separator character (8- or 16-bit text).

#include <string>
#include <vector>

namespace oslayer {

// The pieces between separators, in order; with `keepEmpty` false the empty ones are dropped.
template <typename Text>
std::vector<Text> SplitText(const Text& text, typename Text::value_type separator, bool keepEmpty = true)
{
    std::vector<Text> pieces;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(separator, pos);
        if (end == Text::npos)
            end = text.size();
        if (keepEmpty || end > pos)
            pieces.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return pieces;
}

// A command line's words: blanks separate, double quotes group (and are dropped).
inline std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

} // namespace oslayer
