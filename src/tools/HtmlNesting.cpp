#include "tools/HtmlNesting.h"

#include <gumbo.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using Names = std::unordered_set<std::string_view>;

// Elements without content: they never stay open. The parser takes a menuitem and an isindex
// for such elements too.
const Names voidElements{"area",  "base",     "basefont", "bgsound", "br",     "col",    "embed",
                         "frame", "hr",       "image",    "img",     "input",  "keygen", "link",
                         "meta",  "menuitem", "isindex",  "param",   "source", "track",  "wbr"};
// Elements the parser opens once, by itself, whatever the markup says: their tags in the page
// open nothing more, and their end tags close nothing.
const Names documentElements{"html", "head", "body"};
// Parts of a table, which the parser opens only inside a table or a template and ignores
// elsewhere.
const Names tableParts{"caption", "colgroup", "tbody", "thead", "tfoot", "tr", "td", "th"};
// Elements whose content the parser reads as text up to their end tag, or for a plaintext up to
// the end of the page.
const Names rawTextElements{"title",   "textarea", "style",  "xmp",      "iframe",
                            "noembed", "noframes", "script", "plaintext"};
// Start tags that the parser, inside a select, takes for the select's end tag first (a select's
// own then opens nothing).
const Names selectClosers{"select", "input", "keygen", "textarea"};
// The parser's "special" elements: an end tag of another name never closes past them. (This
// parser keeps a main element out of them.)
const Names specialElements{
    "address",    "applet",  "area",      "article", "aside",    "base",     "basefont", "bgsound",
    "blockquote", "body",    "br",        "button",  "caption",  "center",   "col",      "colgroup",
    "dd",         "details", "dir",       "div",     "dl",       "dt",       "embed",    "fieldset",
    "figcaption", "figure",  "footer",    "form",    "frame",    "frameset", "h1",       "h2",
    "h3",         "h4",      "h5",        "h6",      "head",     "header",   "hgroup",   "hr",
    "html",       "iframe",  "img",       "input",   "li",       "link",     "listing",  "marquee",
    "menu",       "meta",    "nav",       "noembed", "noframes", "noscript", "object",   "ol",
    "p",          "param",   "plaintext", "pre",     "script",   "section",  "select",   "source",
    "style",      "summary", "table",     "tbody",   "td",       "template", "textarea", "tfoot",
    "th",         "thead",   "title",     "tr",      "track",    "ul",       "wbr",      "xmp"};
// End tags that close every element above the one they name, unless a scope boundary lies
// between.
const Names blockEndTags{
    "address", "article", "aside", "blockquote", "button",     "center",  "details", "dialog",
    "dir",     "div",     "dl",    "fieldset",   "figcaption", "figure",  "footer",  "header",
    "hgroup",  "listing", "main",  "menu",       "nav",        "ol",      "pre",     "section",
    "summary", "ul",      "li",    "dd",         "dt",         "p",       "h1",      "h2",
    "h3",      "h4",      "h5",    "h6",         "applet",     "marquee", "object"};
const Names scopeBoundaries{"applet", "caption", "html",   "table",   "td",
                            "th",     "marquee", "object", "template"};
// End tags of table parts: they close everything above the part, up to the table.
const Names tableEndTags{"td", "th", "tr", "tbody", "thead", "tfoot", "caption", "table"};
// The formatting elements. The parser keeps a list of those a closing tag took off its stack and
// opens copies of them again before the next text or tag, so a few bytes of markup can open any
// number of elements. They reach the parser renamed, as elements it does not know: those it opens
// only for their own start tags, and closes by the same rules as every other element.
const Names formattingElements{"a",    "b", "big",   "code",   "em",     "font", "i",
                               "nobr", "s", "small", "strike", "strong", "tt",   "u"};
// The roots of SVG and MathML, renamed too: the parser's rules inside foreign content differ from
// those followed here.
const Names foreignRoots{"svg", "math"};
// Elements the parser closes by itself when they are current and something else ends.
const Names impliedEndTags{"dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc"};
// Elements whose content is no page text.
const Names hiddenTextElements{"script", "style", "iframe", "noembed", "noframes"};
// Start tags that close an open paragraph first.
const Names closesParagraph{
    "address", "article", "aside",    "blockquote", "center", "details", "dialog",  "dir",
    "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "header",  "hgroup",
    "main",    "menu",    "nav",      "ol",         "p",      "section", "summary", "ul",
    "h1",      "h2",      "h3",       "h4",         "h5",     "h6",      "pre",     "listing",
    "form",    "table",   "li",       "dd",         "dt",     "xmp"};

constexpr QByteArrayView renamedSuffix = "-plain";

bool isRenamed(std::string_view name) {
    return formattingElements.count(name) || foreignRoots.count(name);
}

// Whether the parser opens the element as one whose name it does not know. It tells those apart
// by nothing but that: an end tag of any such name closes the innermost open one.
bool isUnknownToParser(const std::string &name) {
    return isRenamed(name) ||
           gumbo_tagn_enum(name.data(), unsigned(name.size())) == GUMBO_TAG_UNKNOWN;
}

bool isHeading(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Finds a fixed string at or after a position that only grows. Each search goes on from the last
// one found, and once none is left no other is made: a page of many comments is read once, not
// once a comment.
class NextOccurrence final {
public:
    explicit NextOccurrence(const char *needle)
        : m_needle(needle) {}

    qsizetype at(const QByteArray &in, qsizetype from) {
        if (!m_searched || (m_found >= 0 && m_found < from)) {
            m_found = in.indexOf(m_needle, from);
            m_searched = true;
        }
        return m_found;
    }

private:
    QByteArrayView m_needle;
    qsizetype m_found = -1;
    bool m_searched = false;
};

class Bounder final {
public:
    Bounder(const QByteArray &in, int depth, int attributes)
        : m_in(in)
        , m_depth(depth)
        , m_attributes(attributes) {
        m_out.reserve(in.size());
    }

    QByteArray run() {
        qsizetype at = 0;
        const qsizetype size = m_in.size();
        while (at < size) {
            const qsizetype open = m_in.indexOf('<', at);
            if (open < 0) {
                m_out.append(slice(at, size - at));
                break;
            }
            m_out.append(slice(at, open - at));
            at = markup(open);
        }
        return std::move(m_out);
    }

private:
    // Handles what starts with the "<" at `open`; returns where the text goes on.
    qsizetype markup(qsizetype open) {
        const qsizetype size = m_in.size();
        const char next = open + 1 < size ? m_in[open + 1] : '\0';
        if (m_tagsLeft <= 0)
            return markupBeyondBudget(open, next);
        if (next == '!') {
            // A comment ends at its first "-->" or "--!>" (the shortest the parser may read, so
            // no tag the parser sees is passed over); any other declaration at the first ">".
            qsizetype end = -1;
            qsizetype endLength = 0;
            if (slice(open, size - open).startsWith("<!--")) {
                const qsizetype plain = m_commentEnd.at(m_in, open + 2);
                const qsizetype bang = m_bangCommentEnd.at(m_in, open + 2);
                if (plain >= 0 && (bang < 0 || plain < bang)) {
                    end = plain;
                    endLength = 3;
                } else if (bang >= 0) {
                    end = bang;
                    endLength = 4;
                }
            } else {
                end = m_in.indexOf('>', open + 2);
                endLength = 1;
            }
            return pass(open, end < 0 ? size : end + endLength);
        }
        if (next == '?') {
            const qsizetype end = m_in.indexOf('>', open + 2);
            return pass(open, end < 0 ? size : end + 1);
        }
        if (next == '/') {
            const char first = open + 2 < size ? m_in[open + 2] : '\0';
            if (isAsciiLetter(first))
                return endTag(open);
            if (first == '>')
                return copyTo(open, open + 3);
            if (open + 2 >= size)
                return copyTo(open, size);
            const qsizetype end = m_in.indexOf('>', open + 2);
            return pass(open, end < 0 ? size : end + 1);
        }
        if (isAsciiLetter(next))
            return startTag(open);
        return copyTo(open, open + 1); // a "<" of the text
    }

    QByteArrayView slice(qsizetype from, qsizetype length) const {
        return QByteArrayView(m_in.constData() + from, length);
    }

    qsizetype copyTo(qsizetype from, qsizetype to) {
        m_out.append(slice(from, to - from));
        return to;
    }

    // Passes one tag, comment or declaration on, and counts it against the budget. When the
    // budget runs out, the elements still open are closed, so that the text that follows
    // lands in the body rather than in whatever was open (a hidden element, a template).
    qsizetype pass(qsizetype from, qsizetype to) {
        copyTo(from, to);
        spend();
        return to;
    }

    void spend() {
        if (--m_tagsLeft > 0)
            return;
        for (std::size_t i = m_stack.size(); i-- > 0;) {
            const std::string &name = m_stack[i].name;
            m_out.append("</");
            m_out.append(QByteArrayView(name.data(), qsizetype(name.size())));
            if (isRenamed(name))
                m_out.append(renamedSuffix);
            m_out.append('>');
        }
        popTo(0);
    }

    // Beyond the budget only text passes: tags, comments and declarations are left out, and
    // so are the contents of the elements whose text is no page text (scripts, styles).
    qsizetype markupBeyondBudget(qsizetype open, char next) {
        const qsizetype size = m_in.size();
        if (next == '!' && slice(open, size - open).startsWith("<!--")) {
            const qsizetype end = m_commentEnd.at(m_in, open + 2);
            return end < 0 ? size : end + 3;
        }
        const char first = next == '/' && open + 2 < size ? m_in[open + 2] : next;
        if (next == '!' || next == '?' || (next == '/' && !isAsciiLetter(first))) {
            if (next == '/' && open + 2 >= size)
                return copyTo(open, size);
            const qsizetype end = m_in.indexOf('>', open + 2);
            return end < 0 ? size : end + 1;
        }
        if (!isAsciiLetter(first))
            return copyTo(open, open + 1);
        const Tag tag = readTag(next == '/' ? open + 2 : open + 1);
        if (!tag.complete)
            return copyTo(open, tag.end);
        if (next != '/' && hiddenTextElements.count(tag.name))
            return rawTextEnd(tag.end, tag.name);
        return leaveOut(tag.end);
    }

    // A tag left out becomes a space, so that the words on either side stay apart.
    qsizetype leaveOut(qsizetype end) {
        m_out.append(' ');
        return end;
    }

    struct Tag {
        std::string name;
        qsizetype nameEnd = 0; // just after the name
        qsizetype keptEnd = 0; // just after the last attribute that is kept
        qsizetype end = 0;     // just after the closing ">", or the end of the input
        bool complete = false; // closed by ">" (the parser drops a tag cut off by the end)
        bool cut = false;      // attributes were left out
    };

    // Reads a tag the way the parser's tokenizer does: its name, then attributes whose quoted
    // values may hold ">", up to the ">" that closes it.
    Tag readTag(qsizetype nameStart) const {
        Tag tag;
        const qsizetype size = m_in.size();
        qsizetype at = nameStart;
        while (at < size && !isSpace(m_in[at]) && m_in[at] != '/' && m_in[at] != '>')
            tag.name.push_back(lower(m_in[at++]));
        tag.nameEnd = at;
        tag.keptEnd = at;
        int count = 0;
        while (at < size) {
            const char c = m_in[at];
            if (isSpace(c) || c == '/') {
                ++at;
                continue;
            }
            if (c == '>') {
                tag.end = at + 1;
                tag.complete = true;
                return tag;
            }
            // An attribute: its name (a first "=" belongs to it), then an optional value.
            ++at;
            while (at < size && !isSpace(m_in[at]) && m_in[at] != '/' && m_in[at] != '>' &&
                   m_in[at] != '=')
                ++at;
            qsizetype look = at;
            while (look < size && isSpace(m_in[look]))
                ++look;
            if (look < size && m_in[look] == '=') {
                at = look + 1;
                while (at < size && isSpace(m_in[at]))
                    ++at;
                if (at < size && (m_in[at] == '"' || m_in[at] == '\'')) {
                    const qsizetype close = m_in.indexOf(m_in[at], at + 1);
                    at = close < 0 ? size : close + 1;
                } else {
                    while (at < size && !isSpace(m_in[at]) && m_in[at] != '>')
                        ++at;
                }
            }
            if (++count <= m_attributes)
                tag.keptEnd = at;
            else
                tag.cut = true;
        }
        tag.end = size;
        return tag;
    }

    // The tag as the parser is to see it: with no more than the allowed attributes, and with the
    // formatting elements and the SVG and MathML roots renamed to elements the parser does not
    // know.
    void write(qsizetype open, const Tag &tag) {
        const qsizetype nameStart = m_in[open + 1] == '/' ? open + 2 : open + 1;
        m_out.append(slice(open, nameStart - open));
        m_out.append(slice(nameStart, tag.nameEnd - nameStart));
        if (isRenamed(tag.name))
            m_out.append(renamedSuffix);
        if (!tag.cut) {
            m_out.append(slice(tag.nameEnd, tag.end - tag.nameEnd));
        } else {
            m_out.append(slice(tag.nameEnd, tag.keptEnd - tag.nameEnd));
            m_out.append('>');
        }
    }

    bool has(std::string_view name) const {
        for (const Open &open : m_stack)
            if (open.name == name)
                return true;
        return false;
    }

    void push(const std::string &name) {
        const bool ignoredInSelect =
            name != "option" && name != "optgroup" && name != "template" && inSelect();
        m_stack.push_back({name, isUnknownToParser(name), specialElements.count(name) > 0,
                           scopeBoundaries.count(name) > 0});
        m_stack.back().ignoredInSelect = ignoredInSelect;
        if (name == "select" || name == "frameset")
            ++m_ignoring;
        if (name == "select")
            ++m_selects;
    }

    void popTo(std::size_t size) {
        while (m_stack.size() > size) {
            if (m_stack.back().name == "select" || m_stack.back().name == "frameset")
                --m_ignoring;
            if (m_stack.back().name == "select")
                --m_selects;
            m_stack.pop_back();
        }
    }

    // Takes out the elements from `index` up: closed if they surely are, otherwise only taken
    // for possibly closed.
    // How far down the stack closings are looked for when only looked for.
    bool withinReach(std::size_t index) const { return !m_dryRun || m_stack.size() - index <= 8; }

    void closeFrom(std::size_t index, bool surely) {
        if (m_dryRun) {
            m_wouldClose = m_wouldClose || (surely && index < m_stack.size());
            return;
        }
        if (surely) {
            popTo(index);
            return;
        }
        for (std::size_t i = index; i < m_stack.size(); ++i)
            m_stack[i].doubtful = true;
    }

    // Closes what the parser closes when the current element has the name: returns whether that
    // surely happened.
    bool popIfCurrent(std::string_view name) {
        // Below elements possibly closed already, the current one may be any down to the first
        // surely open.
        std::optional<std::size_t> lowest;
        for (std::size_t i = m_stack.size(); i-- > 0 && withinReach(i);) {
            if (m_stack[i].name == name)
                lowest = i;
            if (!m_stack[i].doubtful)
                break;
        }
        if (!lowest)
            return false;
        const bool surely = *lowest + 1 == m_stack.size() && !m_stack.back().doubtful;
        closeFrom(*lowest, surely);
        return surely;
    }

    // Closes what the parser closes when it looks down its stack for an element that `target`
    // picks and stops at one that `stops` picks: the element found and all above it. Elements
    // possibly closed already may or may not be there for the parser, so past them every
    // outcome the parser may reach is taken for possible.
    enum class Seen { no, maybe, yes };
    template<typename Target, typename Stops>
    void closeFor(Target target, Stops stops, bool surely = true) {
        bool doubt = !surely;
        std::optional<std::size_t> lowest;
        for (std::size_t i = m_stack.size(); i-- > 0 && withinReach(i);) {
            const Open &open = m_stack[i];
            const Seen seen = target(open);
            if (seen != Seen::no) {
                lowest = i;
                if (seen == Seen::yes && !open.doubtful)
                    break;
                doubt = true;
                continue;
            }
            if (stops(open)) {
                if (!open.doubtful)
                    break;
                doubt = true;
            }
        }
        if (lowest)
            closeFrom(*lowest, !doubt);
    }

    // Whether the parser reads the markup here as inside a select: a template opened within it
    // reads its content as a page does.
    bool inSelect() const {
        if (m_selects == 0)
            return false;
        for (std::size_t i = m_stack.size(); i-- > 0;) {
            if (m_stack[i].name == "select")
                return true;
            if (m_stack[i].name == "template")
                return false;
        }
        return false;
    }

    qsizetype startTag(qsizetype open) {
        const Tag tag = readTag(open + 1);
        if (!tag.complete)
            return copyTo(open, tag.end); // the parser drops it; nothing opens
        const std::string &name = tag.name;
        // Table parts open only inside a table, or inside a template whose content begins with
        // one (which this pass does not follow).
        Seen tableContext = Seen::no;
        if (tableParts.count(name))
            for (const Open &open : m_stack) {
                if (open.name == "table" && !open.doubtful)
                    tableContext = Seen::yes;
                else if ((open.name == "table" || open.name == "template") &&
                         tableContext == Seen::no)
                    tableContext = Seen::maybe;
            }
        if (documentElements.count(name) || (tableParts.count(name) && tableContext == Seen::no)) {
            write(open, tag);
            spend();
            return tag.end;
        }
        const bool rawText = rawTextElements.count(name) > 0;
        // At the bound a start tag passes only if the closings it makes leave room: one left out
        // closes nothing, since the parser never sees it. Only the elements near the top are
        // looked at for that, so that each of the many tags of deep markup costs little.
        if (int(m_stack.size()) >= m_depth && !voidElements.count(name) &&
            !(rawText && !mayBeIgnored(name)) && !closingsMakeRoom(name))
            return leaveOutStart(tag);
        const bool endsSelect = name == "select" && closesSelect();
        startTagClosings(name);
        if (endsSelect) {
            write(open, tag);
            spend();
            return tag.end;
        }
        // A template whose content begins with a column reads it as a column group, where the
        // parser ignores the other start tags.
        if (name == "col" && !m_stack.empty() && m_stack.back().name == "template")
            m_stack.back().columns = true;
        if (name == "frameset")
            m_framesetSeen = true;
        if (voidElements.count(name)) {
            write(open, tag);
            spend();
            return tag.end;
        }
        if (rawText && !mayBeIgnored(name)) {
            // The text up to the end tag passes as it is. Where the parser might ignore the start
            // tag the text is read as markup instead: more tags counted, never fewer.
            write(open, tag);
            spend();
            return copyTo(tag.end, rawTextEnd(tag.end, name));
        }
        // Where the parser may read what follows as text after all (inside a template within
        // the select, say), the end tags in it close nothing for sure.
        if (rawText)
            closeFrom(0, false);
        if (int(m_stack.size()) >= m_depth)
            return leaveOutStart(tag);
        write(open, tag);
        push(name);
        if (tableContext == Seen::maybe)
            m_stack.back().doubtful = true;
        spend();
        return tag.end;
    }

    qsizetype leaveOutStart(const Tag &tag) {
        // The end tag of a raw-text element passes even so: elsewhere it ends the text of one,
        // and the parser ignores it where none is open.
        if (!rawTextElements.count(tag.name))
            ++m_dropped[tag.name];
        return leaveOut(tag.end);
    }

    // Whether the parser may ignore a start tag of a raw-text element here, and so read what
    // follows as markup: inside a select, a frameset or after one (which read a noframes all the
    // same), or a template of columns.
    bool mayBeIgnored(std::string_view name) const {
        const bool columns = !m_stack.empty() && m_stack.back().columns;
        if (name == "noframes")
            return columns || inSelect();
        return m_ignoring > 0 || m_framesetSeen || columns;
    }

    // Whether a start tag of `selectClosers` closes a select here. After a frameset the parser
    // may ignore it instead.
    bool closesSelect() const { return !m_framesetSeen && inSelect(); }

    // Whether the closings a start tag makes surely close one of the elements near the top,
    // found without making them.
    bool closingsMakeRoom(const std::string &name) {
        m_dryRun = true;
        m_wouldClose = false;
        startTagClosings(name);
        m_dryRun = false;
        return m_wouldClose;
    }

    // The elements the parser closes before it opens the one of a start tag.
    void startTagClosings(const std::string &name) {
        if (isUnknownToParser(name))
            return;
        const auto is = [](std::initializer_list<std::string_view> names) {
            return [names](const Open &open) {
                for (std::string_view one : names)
                    if (open.name == one)
                        return Seen::yes;
                return Seen::no;
            };
        };
        // Table parts close what is open in the table above the row (cells), the row group
        // (rows) or the table (the other parts); inside a select the parser closes the select
        // first.
        if (name == "td" || name == "th")
            closeAbove(is({"tr", "table", "template"}));
        else if (name == "tr")
            closeAbove(is({"tbody", "thead", "tfoot", "table", "template"}));
        else if (tableParts.count(name))
            closeAbove(is({"table", "template"}));
        if (name == "option" || name == "optgroup") {
            popIfCurrent("option");
            // Outside a select an optgroup opens within the one open.
            if (name == "optgroup" && inSelect())
                popIfCurrent("optgroup");
        }
        if (selectClosers.count(name) && closesSelect())
            closeSelect();
        // Inside a select the parser ignores the other start tags.
        if (m_ignoring > 0)
            return;
        const auto listItemStops = [](const Open &open) {
            return open.special && open.name != "address" && open.name != "div" && open.name != "p";
        };
        if (name == "li")
            closeFor(is({"li"}), listItemStops);
        if (name == "dd" || name == "dt")
            closeFor(is({"dd", "dt"}), listItemStops);
        if (closesParagraph.count(name) || name == "hr" || name == "isindex") {
            // Whether a table closes a paragraph depends on the page's doctype, which this pass
            // does not follow.
            closeFor(
                is({"p"}), [](const Open &open) { return open.boundary || open.name == "button"; },
                name != "table");
        }
        if (isHeading(name))
            popIfCurrent("h1") || popIfCurrent("h2") || popIfCurrent("h3") || popIfCurrent("h4") ||
                popIfCurrent("h5") || popIfCurrent("h6");
        if (name == "button")
            closeFor(is({"button"}), [](const Open &open) { return open.boundary; });
        // A table within a table, not within one of its cells, closes the first.
        if (name == "table")
            closeFor(is({"table"}), [](const Open &open) {
                return open.name == "td" || open.name == "th" || open.name == "caption" ||
                       open.name == "template";
            });
        // Ruby parts close the paragraphs, list items and options left open within the ruby.
        if (name == "rb" || name == "rtc" || name == "rp" || name == "rt")
            for (std::size_t i = m_stack.size(); i-- > 0 && impliedEndTags.count(m_stack[i].name);)
                m_stack[i].doubtful = true;
    }

    // Closes what lies above the innermost element that `target` picks.
    template<typename Target> void closeAbove(Target target) {
        bool doubt = false;
        for (std::size_t i = m_stack.size(); i-- > 0 && withinReach(i);) {
            const Open &open = m_stack[i];
            if (target(open) == Seen::yes) {
                if (!open.doubtful && open.name != "template") {
                    closeFrom(i + 1, !doubt);
                    return;
                }
                doubt = true;
            }
            // A frameset the parser may have ignored.
            doubt = doubt || open.name == "frameset";
        }
    }

    // The end of a select closes what is open in it: its options and the elements the parser
    // ignored there.
    void closeSelect() {
        closeFor([](const Open &open) { return open.name == "select" ? Seen::yes : Seen::no; },
                 [](const Open &open) {
                     return open.name != "option" && open.name != "optgroup" &&
                            !open.ignoredInSelect;
                 });
    }

    // Where the text of a raw-text element ends: at the first "</name" followed by a space, "/"
    // or ">", in any letter case; a plaintext's at the end of the page.
    qsizetype rawTextEnd(qsizetype from, const std::string &name) const {
        const qsizetype size = m_in.size();
        if (name == "plaintext")
            return size;
        for (qsizetype at = m_in.indexOf("</", from); at >= 0; at = m_in.indexOf("</", at + 2)) {
            const qsizetype after = at + 2 + qsizetype(name.size());
            if (after > size)
                return size;
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i)
                same = lower(m_in[at + 2 + qsizetype(i)]) == name[i];
            if (same &&
                (after == size || isSpace(m_in[after]) || m_in[after] == '/' || m_in[after] == '>'))
                return at;
        }
        return size;
    }

    qsizetype endTag(qsizetype open) {
        const Tag tag = readTag(open + 2);
        if (!tag.complete)
            return copyTo(open, tag.end);
        const std::string &name = tag.name;
        // The end tag of an element left out goes with it: the innermost ones were left out.
        if (auto dropped = m_dropped.find(name); dropped != m_dropped.end() && dropped->second) {
            --dropped->second;
            return leaveOut(tag.end);
        }
        write(open, tag);
        close(name);
        spend();
        return tag.end;
    }

    // Follows what the parser closes for an end tag. Where the parser might close less, this
    // closes less too: the depth followed here never falls below the parser's.
    void close(const std::string &name) {
        if (popIfCurrent(name))
            return;
        if (name == "select") {
            closeSelect();
            return;
        }
        // An end tag of a form takes only the form out.
        if (name == "form")
            return;
        // The parser's rules for end tags go by the names it knows (no dialog, for one).
        const bool unknown = isUnknownToParser(name);
        const bool block = !unknown && blockEndTags.count(name) > 0;
        const bool heading = isHeading(name);
        const bool tablePart = tableEndTags.count(name) > 0;
        // A table part closes only inside a table.
        Seen table = Seen::no;
        if (tablePart && name != "table")
            for (const Open &open : m_stack)
                if (open.name == "table")
                    table = open.doubtful && table == Seen::no ? Seen::maybe : Seen::yes;
        closeFor(
            [&](const Open &open) {
                if (!(open.name == name || (heading && isHeading(open.name)) ||
                      (unknown && open.unknown)))
                    return Seen::no;
                return tablePart && name != "table" ? table : Seen::yes;
            },
            // Inside a select or a frameset the parser ignores most end tags: what they
            // would close elsewhere is only possibly closed.
            [&](const Open &open) {
                if (tablePart)
                    return open.name == "table" || open.name == "template";
                if (block)
                    return open.boundary ||
                           (name == "li" && (open.name == "ol" || open.name == "ul")) ||
                           (name == "p" && open.name == "button");
                return open.special;
            },
            m_ignoring == 0);
    }

    const QByteArray &m_in;
    QByteArray m_out;
    const int m_depth;
    const int m_attributes;
    qsizetype m_tagsLeft = HtmlNesting::maximumTags;
    struct Open {
        std::string name;
        bool unknown;          // to the parser
        bool special;          // an end tag of another name never closes past it
        bool boundary;         // of the scopes
        bool doubtful = false; // possibly closed by the parser already
        bool columns = false;  // a template whose content may be a column group
        // Opened inside a select, where the parser ignores it: an end of the select closes it.
        bool ignoredInSelect = false;
    };
    std::vector<Open> m_stack;
    std::unordered_map<std::string, int> m_dropped;
    int m_ignoring = 0; // open selects and framesets
    int m_selects = 0;
    bool m_framesetSeen = false;
    bool m_dryRun = false; // closings only looked for
    bool m_wouldClose = false;
    NextOccurrence m_commentEnd{"-->"};
    NextOccurrence m_bangCommentEnd{"--!>"};
};

} // namespace

namespace HtmlNesting {

QByteArray bounded(const QByteArray &utf8, int depth, int attributes) {
    return Bounder(utf8, depth, attributes).run();
}

} // namespace HtmlNesting
