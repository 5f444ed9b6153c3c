#include "tools/HtmlNesting.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using Names = std::unordered_set<std::string_view>;

// Elements without content: they never stay open.
const Names voidElements{"area",  "base",  "basefont", "bgsound", "br",    "col",    "embed",
                         "frame", "hr",    "image",    "img",     "input", "keygen", "link",
                         "meta",  "param", "source",   "track",   "wbr"};
// Elements whose content the parser reads as text up to their end tag.
const Names rawTextElements{"title",  "textarea", "style",    "xmp",
                            "iframe", "noembed",  "noframes", "script"};
// The parser's "special" elements: an end tag of another name never closes past them.
const Names specialElements{
    "address",    "applet",  "area",    "article",   "aside",   "base",     "basefont", "bgsound",
    "blockquote", "body",    "br",      "button",    "caption", "center",   "col",      "colgroup",
    "dd",         "details", "dir",     "div",       "dl",      "dt",       "embed",    "fieldset",
    "figcaption", "figure",  "footer",  "form",      "frame",   "frameset", "h1",       "h2",
    "h3",         "h4",      "h5",      "h6",        "head",    "header",   "hgroup",   "hr",
    "html",       "iframe",  "img",     "input",     "li",      "link",     "listing",  "main",
    "marquee",    "menu",    "meta",    "nav",       "noembed", "noframes", "noscript", "object",
    "ol",         "p",       "param",   "plaintext", "pre",     "script",   "section",  "select",
    "source",     "style",   "summary", "table",     "tbody",   "td",       "template", "textarea",
    "tfoot",      "th",      "thead",   "title",     "tr",      "track",    "ul",       "wbr",
    "xmp"};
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
// Elements whose content is no page text.
const Names hiddenTextElements{"script", "style", "iframe", "noembed", "noframes"};
// Start tags that close an open paragraph first.
const Names closesParagraph{
    "address", "article", "aside",    "blockquote", "center", "details", "dialog",  "dir",
    "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "header",  "hgroup",
    "main",    "menu",    "nav",      "ol",         "p",      "section", "summary", "ul",
    "h1",      "h2",      "h3",       "h4",         "h5",     "h6",      "pre",     "listing",
    "form",    "table",   "li",       "dd",         "dt",     "xmp"};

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
                const qsizetype plain = m_in.indexOf("-->", open + 2);
                const qsizetype bang = m_in.indexOf("--!>", open + 2);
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
            m_out.append("</");
            m_out.append(QByteArrayView(m_stack[i].data(), qsizetype(m_stack[i].size())));
            m_out.append('>');
        }
        popTo(0);
    }

    // Beyond the budget only text passes: tags, comments and declarations are left out, and
    // so are the contents of the elements whose text is no page text (scripts, styles).
    qsizetype markupBeyondBudget(qsizetype open, char next) {
        const qsizetype size = m_in.size();
        if (next == '!' && slice(open, size - open).startsWith("<!--")) {
            const qsizetype end = m_in.indexOf("-->", open + 2);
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
    // SVG and MathML roots renamed to plain elements, so that the parser never reads foreign
    // content, whose rules for self-closing tags and text differ from those followed here.
    void write(qsizetype open, const Tag &tag) {
        const qsizetype nameStart = m_in[open + 1] == '/' ? open + 2 : open + 1;
        m_out.append(slice(open, nameStart - open));
        if (tag.name == "svg" || tag.name == "math") {
            m_out.append(slice(nameStart, tag.nameEnd - nameStart));
            m_out.append("-plain");
        } else {
            m_out.append(slice(nameStart, tag.nameEnd - nameStart));
        }
        if (!tag.cut) {
            m_out.append(slice(tag.nameEnd, tag.end - tag.nameEnd));
        } else {
            m_out.append(slice(tag.nameEnd, tag.keptEnd - tag.nameEnd));
            m_out.append('>');
        }
    }

    bool has(std::string_view name) const {
        for (const std::string &open : m_stack)
            if (open == name)
                return true;
        return false;
    }

    void push(const std::string &name) {
        m_stack.push_back(name);
        if (name == "select" || name == "frameset")
            ++m_ignoring;
    }

    void popTo(std::size_t size) {
        while (m_stack.size() > size) {
            if (m_stack.back() == "select" || m_stack.back() == "frameset")
                --m_ignoring;
            m_stack.pop_back();
        }
    }

    void popIfTop(std::string_view name) {
        if (!m_stack.empty() && m_stack.back() == name)
            popTo(m_stack.size() - 1);
    }

    qsizetype startTag(qsizetype open) {
        const Tag tag = readTag(open + 1);
        if (!tag.complete)
            return copyTo(open, tag.end); // the parser drops it; nothing opens
        const std::string &name = tag.name;
        if (voidElements.count(name)) {
            write(open, tag);
            spend();
            return tag.end;
        }
        // The closings the parser makes for these start tags when the element is the current one.
        if (closesParagraph.count(name))
            popIfTop("p");
        if (name == "li" || name == "option" || name == "tr" || isHeading(name))
            popIfTop(name);
        if (name == "dd" || name == "dt") {
            popIfTop("dd");
            popIfTop("dt");
        }
        if (name == "td" || name == "th" || name == "tr") {
            popIfTop("td");
            popIfTop("th");
            popIfTop("tr");
        }
        if (name == "optgroup") {
            popIfTop("option");
            popIfTop("optgroup");
        }
        if (rawTextElements.count(name) && m_ignoring == 0) {
            // The text up to the end tag passes as it is. Where the parser might ignore the start
            // tag (inside a select or a frameset) the text is read as markup instead: more tags
            // counted, never fewer.
            write(open, tag);
            spend();
            return copyTo(tag.end, rawTextEnd(tag.end, name));
        }
        if (int(m_stack.size()) >= m_depth) {
            ++m_dropped[name];
            return leaveOut(tag.end);
        }
        write(open, tag);
        push(name);
        spend();
        return tag.end;
    }

    // Where the text of a raw-text element ends: at the first "</name" followed by a space, "/"
    // or ">", in any letter case.
    qsizetype rawTextEnd(qsizetype from, const std::string &name) const {
        const qsizetype size = m_in.size();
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
        if (m_stack.empty())
            return;
        if (m_stack.back() == name) {
            popTo(m_stack.size() - 1);
            return;
        }
        // Inside a select or a frameset the parser ignores most tags, and an end tag of a form
        // takes only the form out: exact closings only.
        if (m_ignoring > 0 || name == "form")
            return;
        const bool block = blockEndTags.count(name) > 0;
        const bool heading = isHeading(name);
        const bool tablePart = tableEndTags.count(name) > 0;
        for (std::size_t i = m_stack.size(); i-- > 0;) {
            const std::string &open = m_stack[i];
            const bool matches = open == name || (heading && isHeading(open));
            if (matches) {
                // A table part closes only inside a table that this pass has seen open.
                if (tablePart && name != "table" && !has("table"))
                    return;
                popTo(i);
                return;
            }
            if (tablePart) {
                if (open == "table" || open == "template" || open == "html")
                    return;
            } else if (block) {
                if (scopeBoundaries.count(open) ||
                    (name == "li" && (open == "ol" || open == "ul")) ||
                    (name == "p" && open == "button"))
                    return;
            } else if (specialElements.count(open)) {
                return;
            }
        }
    }

    const QByteArray &m_in;
    QByteArray m_out;
    const int m_depth;
    const int m_attributes;
    qsizetype m_tagsLeft = HtmlNesting::maximumTags;
    std::vector<std::string> m_stack;
    std::unordered_map<std::string, int> m_dropped;
    int m_ignoring = 0; // open selects and framesets
};

} // namespace

namespace HtmlNesting {

QByteArray bounded(const QByteArray &utf8, int depth, int attributes) {
    return Bounder(utf8, depth, attributes).run();
}

} // namespace HtmlNesting
