#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

class QStackedLayout;
class QuickCompactView;
class QuickExapndedView;
class QuickPromptViewModel;

// The content of the quick-prompt panel: the compact form until the first submit, the expanded
// form after it, the "Error" alert, and Ctrl+W (the desktop's Command-W) to close the panel.
// It presents its controller and forwards to it.
class QuickPromptView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 800;
    static constexpr int compactMinimumHeight = 60;
    static constexpr int expandedMinimumHeight = 600;

    explicit QuickPromptView(std::shared_ptr<QuickPromptViewModel> viewModel,
                             QWidget *parent = nullptr);
    ~QuickPromptView() override;

    const std::shared_ptr<QuickPromptViewModel> &viewModel() const { return m_viewModel; }
    QuickCompactView *compactView() const { return m_compact; }
    // None before the first submit.
    QuickExapndedView *expandedView() const { return m_expanded; }
    QMessageBox *errorAlert() const { return m_errorAlert; }

signals:
    // Escape in the prompt bar: the panel resigns and closes.
    void resignMainWindowRequested();
    // The form changed, and with it the size the panel wants: it centres itself again.
    void recentreRequested();

private:
    void followForm();
    void updateExpanded();
    void followError();

    const std::shared_ptr<QuickPromptViewModel> m_viewModel;
    QStackedLayout *m_stack;
    QuickCompactView *m_compact = nullptr;
    QuickExapndedView *m_expanded = nullptr;
    QPointer<QMessageBox> m_errorAlert;
};
