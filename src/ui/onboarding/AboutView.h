#pragma once

#include <QWidget>

// The About window's content: the product name, the running version and the product site.
class AboutView final : public QWidget {
    Q_OBJECT
public:
    static inline const QString productSite = QStringLiteral("https://github.com/tavrin-app");

    explicit AboutView(QWidget *parent = nullptr);

    // "version: " and the application version, or "" when the app has none.
    static QString versionLine();

protected:
    void paintEvent(QPaintEvent *event) override;
};
