/*
 * Builds the fixed-size About panel: a bold title, a version line, a stretch, and a bottom link
 * that shows the product site's host name and opens the full address in the browser. The version
 * line is empty when the application has no version set. The background is painted over the whole
 * widget in a named colour.
 */
#include "ui/onboarding/AboutView.h"

#include "ui/kit/NamedColor.h"
#include "ui/kit/SecondaryWindow.h"
#include "ui/kit/Typography.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

AboutView::AboutView(QWidget *parent)
    : QWidget(parent) {
    SecondaryWindow::closeOnEscape(this);
    setFixedSize(280, 240);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    auto *logo = new QLabel(QStringLiteral("Tavrin"), this);
    QFont logoFont = Typography::font(TextStyle::title);
    logoFont.setBold(true);
    logo->setFont(logoFont);
    logo->setAlignment(Qt::AlignCenter);
    auto *version = new QLabel(versionLine(), this);
    version->setObjectName(QStringLiteral("version"));
    // Plain text, so the version string shows exactly as set, with no markup read into it.
    version->setTextFormat(Qt::PlainText);
    version->setAlignment(Qt::AlignCenter);
    // Only the host part becomes the link's visible text; the href keeps the full address.
    const QString host = QUrl(productSite).host();
    auto *link =
        new QLabel(QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                       .arg(productSite, NamedColor::color(QStringLiteral("v2a1")).name(), host),
                   this);
    link->setObjectName(QStringLiteral("link"));
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    link->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);
    layout->addWidget(version);
    layout->addStretch();
    layout->addWidget(link);
}

QString AboutView::versionLine() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QString() : QStringLiteral("version: ") + version;
}

void AboutView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), NamedColor::color(QStringLiteral("v2b1")));
}
