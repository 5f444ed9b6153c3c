#pragma once

#include <QWidget>

#include <optional>

class IconButton;
class QScrollArea;
class QVariantAnimation;

// Pages through a fixed number of full-size pages, with back and forward buttons that show only
// where there is a page to go to. Scrolling comes to rest on a whole page. Starts on page 0.
class HCarouselView final : public QWidget {
    Q_OBJECT
public:
    explicit HCarouselView(const QList<QWidget *> &pages, QWidget *parent = nullptr);

    int contentCount() const { return int(m_pages.size()); }
    std::optional<int> currentPage() const { return m_currentPage; }
    void setCurrentPage(int page);
    IconButton *backButton() const { return m_back; }
    IconButton *forwardButton() const { return m_forward; }
    bool backShown() const;
    bool forwardShown() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutPages();
    void updateButtons();

    QList<QWidget *> m_pages;
    QScrollArea *m_scroll;
    QWidget *m_strip;
    IconButton *m_back;
    IconButton *m_forward;
    QVariantAnimation *m_slide;
    std::optional<int> m_currentPage;
};
