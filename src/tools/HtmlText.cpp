#include "tools/HtmlText.h"

#include "tools/HtmlNesting.h"

#include <gumbo.h>

namespace {

bool isSkipped(const GumboElement &element) {
    switch (element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HEAD:
        return true;
    default:
        break;
    }
    if (gumbo_get_attribute(&element.attributes, "hidden"))
        return true;
    if (const GumboAttribute *hidden = gumbo_get_attribute(&element.attributes, "aria-hidden"))
        return qstricmp(hidden->value, "true") == 0;
    return false;
}

bool isBlock(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
        return true;
    default:
        return false;
    }
}

// Collects text with its white space collapsed as it goes: one space between words, one line
// break at block edges, none at the start.
class Collector final {
public:
    void text(const char *utf8) {
        const QString piece = QString::fromUtf8(utf8);
        for (const QChar c : piece) {
            if (c.isSpace()) {
                if (m_pending == Pending::none)
                    m_pending = Pending::space;
            } else {
                flush();
                m_out += c;
            }
        }
    }
    void blockEdge() { m_pending = Pending::line; }
    QString result() const { return m_out; }

private:
    enum class Pending { none, space, line };

    void flush() {
        if (!m_out.isEmpty() && m_pending != Pending::none)
            m_out += m_pending == Pending::line ? u'\n' : u' ';
        m_pending = Pending::none;
    }

    QString m_out;
    Pending m_pending = Pending::none;
};

void walk(const GumboNode *node, Collector &out) {
    // An explicit stack: deeply nested markup cannot exhaust the thread's stack.
    struct Frame {
        const GumboNode *node;
        bool leaving;
    };
    std::vector<Frame> stack{{node, false}};
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        const GumboNode *current = frame.node;
        if (current->type == GUMBO_NODE_TEXT || current->type == GUMBO_NODE_CDATA ||
            current->type == GUMBO_NODE_WHITESPACE) {
            out.text(current->v.text.text);
            continue;
        }
        if (current->type != GUMBO_NODE_ELEMENT && current->type != GUMBO_NODE_DOCUMENT &&
            current->type != GUMBO_NODE_TEMPLATE)
            continue;
        const bool element = current->type == GUMBO_NODE_ELEMENT;
        if (element && isBlock(current->v.element.tag))
            out.blockEdge();
        if (frame.leaving)
            continue;
        if (element && isSkipped(current->v.element))
            continue;
        const GumboVector &children =
            element ? current->v.element.children : current->v.document.children;
        if (element)
            stack.push_back({current, true});
        for (unsigned i = children.length; i > 0; --i)
            stack.push_back({static_cast<const GumboNode *>(children.data[i - 1]), false});
    }
}

// What "\w" matches in the pattern (without Unicode properties): ASCII letters, digits, "_".
bool isWordCharacter(QChar c) {
    return c == u'_' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
           (c >= u'0' && c <= u'9');
}

} // namespace

namespace HtmlText {

QString documentText(const QString &html) {
    // The parser's work and memory grow with the nesting of the markup, so the markup that
    // reaches it is bounded first.
    const QByteArray utf8 = HtmlNesting::bounded(html.toUtf8());
    GumboOptions options = kGumboDefaultOptions;
    // Each parse error would keep a copy of the open elements: quadratic memory for unclosed
    // markup, and nobody reads them.
    options.max_errors = 0;
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    Collector collector;
    // The title is read although the head is not: it names the page.
    if (output->root && output->root->type == GUMBO_NODE_ELEMENT) {
        const GumboVector &top = output->root->v.element.children;
        for (unsigned i = 0; i < top.length; ++i) {
            const auto *child = static_cast<const GumboNode *>(top.data[i]);
            if (child->type != GUMBO_NODE_ELEMENT || child->v.element.tag != GUMBO_TAG_HEAD)
                continue;
            const GumboVector &head = child->v.element.children;
            for (unsigned j = 0; j < head.length; ++j) {
                const auto *item = static_cast<const GumboNode *>(head.data[j]);
                if (item->type == GUMBO_NODE_ELEMENT && item->v.element.tag == GUMBO_TAG_TITLE)
                    walk(item, collector);
            }
        }
    }
    walk(output->root, collector);
    gumbo_destroy_output(&options, output);
    return collector.result();
}

QString removeScripts(const QString &html) {
    // The matches of `<script\b[^>]*>(.*?)</script>` with "." matching line breaks, found in one
    // pass: a pattern engine tries every unclosed "<script" up to the end of the text again,
    // which takes time in the square of the page's size.
    static const QString open = QStringLiteral("<script");
    static const QString close = QStringLiteral("</script>");
    QString text;
    qsizetype copied = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = html.indexOf(open, from);
        if (start < 0)
            break;
        const qsizetype afterName = start + open.size();
        if (afterName < html.size() && isWordCharacter(html.at(afterName))) {
            from = afterName;
            continue;
        }
        const qsizetype tagEnd = html.indexOf(u'>', afterName);
        // With no ">" or no "</script>" after this one, no later "<script" can match either.
        if (tagEnd < 0)
            break;
        const qsizetype end = html.indexOf(close, tagEnd + 1);
        if (end < 0)
            break;
        text.append(QStringView(html).mid(copied, start - copied));
        copied = end + close.size();
        from = copied;
    }
    if (copied == 0)
        return html;
    text.append(QStringView(html).mid(copied));
    return text;
}

} // namespace HtmlText
