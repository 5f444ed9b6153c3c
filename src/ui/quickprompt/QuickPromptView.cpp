/*
 * Hosts the quick prompt in a stacked layout. It starts with the compact form and switches once to
 * the expanded form when the view model leaves the compact view. Each form's signals become calls
 * on the view model: the compact submit goes to submitFromCompact and later submits go to
 * startSend. The view model's loading, context and error signals feed the expanded form and an
 * error alert, and refused sends come back through textNotSent.
 */
#include "ui/quickprompt/QuickPromptView.h"

#include "knowledge/DropFilesModel.h"
#include "ui/chat/FilePicker.h"
#include "ui/chat/PromptBarView.h"
#include "ui/kit/ErrorAlert.h"
#include "ui/quickprompt/QuickCompactView.h"
#include "ui/quickprompt/QuickExapndedView.h"
#include "ui/quickprompt/QuickPromptViewModel.h"

#include <QMessageBox>
#include <QShortcut>
#include <QStackedLayout>

QuickPromptView::QuickPromptView(std::shared_ptr<QuickPromptViewModel> viewModel, QWidget *parent)
    : QWidget(parent)
    , m_viewModel(std::move(viewModel))
    , m_stack(new QStackedLayout(this)) {
    // The compact form uses the default picker and the view model's chat.
    m_compact = new QuickCompactView(m_viewModel->chat(), {}, this);
    m_compact->setMinimumSize(minimumWidth, compactMinimumHeight);
    // Vertically fixed at its size hint, so the stack does not stretch the compact row.
    m_compact->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_stack->addWidget(m_compact);
    connect(m_compact, &QuickCompactView::submitted, this,
            [this](const QString &text, const FileAttachmentList &attachments) {
                m_viewModel->submitFromCompact(text, attachments);
            });
    connect(m_compact->promptBar(), &PromptBarView::resignMainWindowRequested, this,
            &QuickPromptView::resignMainWindowRequested);
    setFocusProxy(m_compact);

    // Exactly Ctrl+W: with Shift or Alt as well it is some other key's business. Anywhere in the
    // panel: in the prompt, which keeps the keyboard while a reply streams, on any other control,
    // or with no control in it holding the focus.
    auto *close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, [this] { m_viewModel->closeQuickPanel(); });

    QuickPromptViewModel *model = m_viewModel.get();
    connect(model, &QuickPromptViewModel::compactViewChanged, this, &QuickPromptView::followForm);
    connect(model, &QuickPromptViewModel::isChatLoadingChanged, this,
            &QuickPromptView::updateExpanded);
    connect(model, &QuickPromptViewModel::lastContextMessageIDChanged, this,
            &QuickPromptView::updateExpanded);
    connect(model, &QuickPromptViewModel::errorMessageChanged, this, &QuickPromptView::followError);
    connect(model, &QuickPromptViewModel::textNotSent, this,
            [this](const QString &text, const FileAttachmentList &attachments) {
                // Before the switch there is no expanded form, and a refused text is dropped.
                if (m_expanded)
                    m_expanded->giveBack(text, attachments);
            });
    followForm();
}

QuickPromptView::~QuickPromptView() = default;

void QuickPromptView::followForm() {
    // Runs on every compactViewChanged and once from the constructor; it builds the expanded form
    // only the first time the compact view is off.
    if (m_viewModel->compactView() || m_expanded)
        return;
    // There is no way back: the compact form goes, and its attachments went with the first prompt.
    m_expanded = new QuickExapndedView({}, this);
    m_expanded->setMinimumSize(minimumWidth, expandedMinimumHeight);
    m_stack->addWidget(m_expanded);
    connect(m_expanded, &QuickExapndedView::submitted, this,
            [this](const QString &text, const FileAttachmentList &attachments) {
                m_viewModel->startSend(text, attachments);
            });
    connect(m_expanded, &QuickExapndedView::cancelRequested, this,
            [this] { m_viewModel->cancel(); });
    connect(m_expanded, &QuickExapndedView::keepToggled, this, [this] {
        // Keep toggles: a persistence request that is already pending is withdrawn; otherwise the
        // current prompt text and attachments go with the request.
        if (m_viewModel->makePersistant()) {
            m_viewModel->setMakePersistant(false);
            return;
        }
        m_viewModel->keep(m_expanded->promptBar()->text(),
                          m_expanded->dropFilesModel()->attachments());
    });
    connect(m_expanded, &QuickExapndedView::closeRequested, this,
            [this] { m_viewModel->closeQuickPanel(); });
    connect(m_expanded->promptBar(), &PromptBarView::resignMainWindowRequested, this,
            &QuickPromptView::resignMainWindowRequested);
    // Inputs are set before the form becomes current, so the list and the bar start from the
    // present state.
    updateExpanded();
    m_stack->setCurrentWidget(m_expanded);
    // The compact form leaves the stack, is hidden and is deleted later, since this may run while
    // one of its own signals is being delivered.
    m_stack->removeWidget(m_compact);
    m_compact->hide();
    m_compact->deleteLater();
    m_compact = nullptr;
    // The focus proxy moves to the new form and it takes the keyboard; then the owner is asked to
    // recentre the panel.
    setFocusProxy(m_expanded);
    m_expanded->setFocus(Qt::OtherFocusReason);
    emit recentreRequested();
}

void QuickPromptView::updateExpanded() {
    if (!m_expanded)
        return;
    const auto &coordinator = m_viewModel->coordinator();
    // When the view model has a coordinator, that coordinator's chat is shown; otherwise the view
    // model's own chat is shown.
    m_expanded->setInputs(coordinator ? coordinator->chat() : m_viewModel->chat(),
                          m_viewModel->isChatLoading(), m_viewModel->lastContextMessageID());
}

void QuickPromptView::followError() {
    // The alert follows the error message; dismissing it clears the message in the view model.
    ErrorAlert::follow(m_errorAlert, this, m_viewModel->errorMessage(),
                       [this] { m_viewModel->setErrorMessage(std::nullopt); });
}
