// The code-highlight module: the only code of the program that calls GNU source-highlight.

#include "message_views/code_highlight_module.h"
#include "platform/program_module.h"

#include <QStringList>

#include <srchilite/highlightrule.h>
#include <srchilite/highlightstate.h>
#include <srchilite/highlighttoken.h>
#include <srchilite/instances.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/settings.h>
#include <srchilite/matchingparameters.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <memory>
#include <unordered_map>

namespace vontu {

namespace {

// The highlighter's own loop over a block's lines, giving what the library's SourceHighlighter
// gives (the tests hold it to that over every language file): at each place the rules of the
// current state are asked in order, the first match with only blanks before it or else the best
// by the library's betterThan is taken, the text before it is the state's default element, and
// the rule may enter a state or leave some. SourceHighlighter asks every rule again after every
// token, and each asking searches the rest of the line, so a line cost its rules times its
// tokens times its length. Here each rule's match (or its finding none) is kept for the rest of
// the line and asked again only once the place has moved past it, or where the place could
// change what the rule finds (holdsAt).
class BlockLoop final {
public:
    BlockLoop(srchilite::HighlightStatePtr main, QString (*classOf)(const QString&))
        : _main(main), _current(std::move(main)), _classOf(classOf) {}

    void line(const std::string& text, int lineNo, std::vector<HighlightSpan>& spans) {
        _text = &text;
        _lineNo = lineNo;
        _spans = &spans;
        _utf16.clear();
        for (unsigned char c : text)
            if (c >= 0x80) {
                indexUtf16();
                break;
            }
        _known.clear();
        srchilite::MatchingParameters params;
        size_t at = 0;
        // Empty matches that enter and leave states could take turns for ever: a line from a
        // peer gets a bounded number of tokens, and the rest of it is plain.
        size_t steps = 4 * text.size() + 64;
        // The end of the line is asked too, empty as it is: rules that match there leave states
        // that last to the end of a line.
        for (;;) {
            if (steps-- == 0) {
                mark(_current->getDefaultElement(), at, text.size() - at);
                return;
            }
            const Found* best = bestMatch(at, params);
            if (best == nullptr) {
                mark(_current->getDefaultElement(), at, text.size() - at);
                return;
            }
            const srchilite::HighlightToken& token = best->token;
            const size_t matchAt = best->at;
            mark(_current->getDefaultElement(), at, matchAt - at);
            size_t piece = matchAt;
            for (const auto& [element, matched] : token.matched) {
                mark(element, piece, matched.size());
                piece += matched.size();
            }
            if (token.matchedSize > 0) params.beginningOfLine = false;
            const srchilite::HighlightRule* rule = token.rule;
            const size_t next = matchAt + token.matchedSize;
            srchilite::HighlightStatePtr nextState = nextStateOf(token);
            const bool moved = next > at;
            at = next;
            if (nextState) {
                _stack.push_back(_current);
                _current = std::move(nextState);
            } else if (rule->getExitLevel() < 0) {
                _current = _main;
                _stack.clear();
            } else if (rule->getExitLevel() > 0) {
                for (int level = 1; level < rule->getExitLevel() && !_stack.empty(); ++level) _stack.pop_back();
                if (!_stack.empty()) {
                    _current = _stack.back();
                    _stack.pop_back();
                }
            } else if (!moved) {
                // An empty match that changes nothing would be found here again for ever.
                mark(_current->getDefaultElement(), at, text.size() - at);
                return;
            }
        }
    }

private:
    // A rule's first match from `from` on: where it starts, and the library's token of it.
    struct Found {
        size_t from = 0;
        bool found = false;
        size_t at = 0;
        srchilite::HighlightToken token;
    };

    // How far a rule's match found from one place holds for places after it. The library
    // searches from each place as if the text began there (the line's start only while nothing
    // was matched on it), so a rule that looks back from where it stands can match at that place
    // when it would not with the text before it in view. Anything else it finds is what a search
    // from further back found.
    enum Looks : unsigned {
        ahead = 0,
        wordBoundary = 1, // holds unless the character before the place is part of a word
        lineStart = 2,    // holds unless the line's start is taken to be here, or a line ends before it
        behind = 4,       // a look-behind, or the text's own start: asked again at every place
    };

    static unsigned looksOf(const std::string& regex) {
        unsigned looks = ahead;
        if (regex.find("(?<") != std::string::npos || regex.find("\\`") != std::string::npos ||
            regex.find("\\A") != std::string::npos || regex.find("\\G") != std::string::npos)
            looks |= behind;
        for (size_t i = regex.find('^'); i != std::string::npos; i = regex.find('^', i + 1))
            if (i == 0 || (regex[i - 1] != '[' && regex[i - 1] != '\\')) looks |= lineStart;
        for (const char* look : {"\\<", "\\>", "\\b", "\\B"})
            if (regex.find(look) != std::string::npos) looks |= wordBoundary;
        return looks;
    }

    unsigned looksOf(const srchilite::HighlightRule& rule) {
        auto [it, fresh] = _looks.try_emplace(&rule, behind);
        if (fresh) it->second = looksOf(rule.toString());
        return it->second;
    }

    // Whether a match found from `from` is still the first one from `at` on.
    bool holdsAt(const Found& found, unsigned looks, size_t at, const srchilite::MatchingParameters& params) const {
        if (found.found && found.at < at) return false;
        if (found.from == at) return true;
        if ((looks & behind) != 0) return false;
        const auto before = static_cast<unsigned char>((*_text)[at - 1]);
        // Bytes of other scripts are taken to be part of a word, and to end a line.
        const bool other = before >= 0x80;
        if ((looks & wordBoundary) != 0 && (other || before == '_' || std::isalnum(before))) return false;
        if ((looks & lineStart) != 0 &&
            (params.beginningOfLine || other || before == '\n' || before == '\r' || before == '\f'))
            return false;
        return true;
    }

    // The regular expressions' [[:blank:]]: spaces and tabs, the vertical one too.
    static bool onlyBlanks(const std::string& text) {
        return std::all_of(text.cbegin(), text.cend(), [](char c) { return c == ' ' || c == '\t' || c == '\v'; });
    }

    const Found* bestMatch(size_t at, const srchilite::MatchingParameters& params) {
        const Found* best = nullptr;
        _scratch.clear();
        // A state made for one match (its references filled in) is asked afresh each time.
        const bool remember = !_current->getNeedsReferenceReplacement() && !_current->getOriginalState();
        const auto begin = _text->cbegin() + std::ptrdiff_t(at);
        for (const srchilite::HighlightRulePtr& rule : _current->getRuleList()) {
            Found* found = nullptr;
            if (remember) {
                auto [it, fresh] = _known.try_emplace(rule.get());
                found = &it->second;
                if (!fresh && holdsAt(*found, looksOf(*rule), at, params)) {
                    if (found->found) found->token.prefix.erase(0, at - found->from);
                    found->from = at;
                } else {
                    ask(*rule, at, begin, params, *found);
                }
            } else {
                _scratch.emplace_back();
                found = &_scratch.back();
                ask(*rule, at, begin, params, *found);
            }
            if (!found->found) continue;
            if (best == nullptr || srchilite::HighlightState::betterThan(found->token, best->token)) best = found;
            // As the library takes it: a match with only blanks before it is not bettered, even
            // by a longer one at the same place.
            if (onlyBlanks(best->token.prefix)) break;
        }
        return best;
    }

    void ask(srchilite::HighlightRule& rule, size_t at, std::string::const_iterator begin,
             const srchilite::MatchingParameters& params, Found& found) {
        found.from = at;
        found.token = srchilite::HighlightToken(&rule);
        found.found = rule.tryToMatch(begin, _text->cend(), found.token, params);
        found.at = at + found.token.prefix.size();
    }

    srchilite::HighlightStatePtr nextStateOf(const srchilite::HighlightToken& token) const {
        srchilite::HighlightStatePtr next = token.rule->getNextState();
        if (token.rule->isNested()) next = _current;
        if (next && next->getNeedsReferenceReplacement()) {
            if (next->getOriginalState()) next = next->getOriginalState();
            srchilite::HighlightStatePtr made(new srchilite::HighlightState(*next));
            made->setOriginalState(next);
            made->replaceReferences(token.matchedSubExps);
            return made;
        }
        return next;
    }

    void indexUtf16() {
        // The UTF-16 place of every character's first byte.
        const std::string& text = *_text;
        _utf16.assign(text.size() + 1, 0);
        int units = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            _utf16[i] = units;
            const auto c = static_cast<unsigned char>(text[i]);
            if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
        }
        _utf16[text.size()] = units;
    }

    bool isContinuation(size_t byte) const {
        return byte < _text->size() && (static_cast<unsigned char>((*_text)[byte]) & 0xC0) == 0x80;
    }

    void mark(const std::string& element, size_t byteStart, size_t byteLength) {
        if (byteLength == 0) return;
        const QString& cls = classOfElement(element);
        if (cls == QLatin1String("root")) return;
        int start = 0;
        int length = 0;
        if (_utf16.empty()) {
            start = int(byteStart);
            length = int(byteLength);
        } else if (isContinuation(byteStart) || isContinuation(byteStart + byteLength)) {
            // A rule that takes part of a character (a byte of it, as "$" and any one byte do):
            // the pieces are read as UTF-8 each, a broken character counting as one.
            const std::string& text = *_text;
            start = int(QString::fromUtf8(text.data(), qsizetype(byteStart)).size());
            length = int(QString::fromUtf8(text.data() + byteStart, qsizetype(byteLength)).size());
        } else {
            start = _utf16[byteStart];
            length = _utf16[byteStart + byteLength] - start;
        }
        // The language files report some tokens split up ("#" and the rest of a comment).
        if (!_spans->empty() && _spans->back().line == _lineNo && _spans->back().cls == cls &&
            _spans->back().start + _spans->back().length == start) {
            _spans->back().length += length;
            return;
        }
        _spans->push_back({_lineNo, start, length, cls});
    }

    const QString& classOfElement(const std::string& element) {
        for (const auto& [name, cls] : _classes)
            if (name == element) return cls;
        _classes.emplace_back(element, _classOf(QString::fromStdString(element)));
        return _classes.back().second;
    }

    srchilite::HighlightStatePtr _main;
    srchilite::HighlightStatePtr _current;
    std::vector<srchilite::HighlightStatePtr> _stack;
    QString (*_classOf)(const QString&);
    std::deque<std::pair<std::string, QString>> _classes;
    std::unordered_map<const srchilite::HighlightRule*, Found> _known;
    std::unordered_map<const srchilite::HighlightRule*, unsigned> _looks;
    std::deque<Found> _scratch;
    const std::string* _text = nullptr;
    int _lineNo = 0;
    std::vector<HighlightSpan>* _spans = nullptr;
    std::vector<int> _utf16;
};

std::string languageFile(const QString& language) {
    if (language.isEmpty()) return {};
    auto* map = srchilite::Instances::getLangMap();
    std::string file = map->getMappedFileName(language.toStdString());
    if (file.empty()) file = map->getMappedFileName(language.toLower().toStdString());
    return file;
}

std::vector<HighlightSpan> highlight(const std::string& file, const QString& code, QString (*classOf)(const QString&)) {
    auto state = srchilite::Instances::getLangDefManager()->getHighlightState(
        srchilite::Settings::retrieveDataDir(), file);
    BlockLoop loop(state, classOf);
    std::vector<HighlightSpan> spans;
    const QStringList lines = code.split(QLatin1Char('\n'));
    for (int lineNo = 0; lineNo < lines.size(); ++lineNo) loop.line(lines.at(lineNo).toStdString(), lineNo, spans);
    return spans;
}

void unload() {
    srchilite::Instances::unload();
}

constexpr CodeHighlightModule kTable{CodeHighlightModule::kVersion, &languageFile, &highlight, &unload};

}  // namespace

}  // namespace vontu

VONTU_MODULE_ENTRY const void* vontu_code_highlight_module() {
    return &vontu::kTable;
}
