#pragma once

#include <QWidget>

#include <functional>

class IconButton;
class QAbstractButton;
class QStackedWidget;

// The first-start flow: a pager of three pages (greeting, the providers whose keys the app
// needs, privacy). Closing it, by the corner button or "Close" on the last page, calls
// `onClose`; the host stores that the flow was seen. From the keyboard: the arrows turn the
// pages, Return presses the page's default button (which holds the focus), Tab visits the rest.
class WelcomeView final : public QWidget {
    Q_OBJECT
public:
    struct Provider {
        QString name;
        QStringList families;
        QString url; // the provider's API-key page
    };
    static QList<Provider> providers();

    explicit WelcomeView(std::function<void()> onClose, int contentCount = 2,
                         QWidget *parent = nullptr);

    int contentCount() const { return m_contentCount; }
    int currentPage() const;
    void setCurrentPage(int page);
    IconButton *backButton() const { return m_back; }
    IconButton *forwardButton() const { return m_forward; }

    // What Return presses: the forward chevron, or "Close" on the last page.
    QAbstractButton *defaultButton() const;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void focusDefaultButton();
    void updateChevrons();
    void close();

    std::function<void()> m_onClose;
    int m_contentCount;
    QStackedWidget *m_pages = nullptr;
    IconButton *m_back = nullptr;
    IconButton *m_forward = nullptr;
};

// The last page; its "Close" button runs the action when there is one.
class WelcomePage3 final : public QWidget {
    Q_OBJECT
public:
    explicit WelcomePage3(std::function<void()> onClose = {}, QWidget *parent = nullptr);
};
