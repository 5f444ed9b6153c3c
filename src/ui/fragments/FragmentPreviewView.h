#pragma once

#include "ui/fragments/FragmentPreviewModel.h"

#include <QWidget>

#include <memory>

class ChatFragment;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;
class TextButton;

// A file fragment read-only: its name with buttons that make the text larger or smaller, then its
// text (monospaced for code and other text types, proportional otherwise) or, for comma-separated
// values, a table with alternating row tints. Everything shown is plain text.
class FragmentPreviewView final : public QWidget {
    Q_OBJECT
public:
    FragmentPreviewView(std::shared_ptr<ChatFragment> fragment, bool isCompact, int fontChange,
                        QWidget *parent = nullptr);

    FragmentPreviewModel *model() const { return m_model; }
    FragmentPreviewModel::Presentation presentation() const { return m_presentation; }
    QLabel *titleLabel() const { return m_title; }
    TextButton *largerButton() const { return m_larger; }
    TextButton *smallerButton() const { return m_smaller; }
    // The text area, or none while a table is shown.
    QPlainTextEdit *textArea() const { return m_text; }
    // The table's scroll area, or none while text is shown.
    QScrollArea *tableArea() const { return m_table; }
    // The label of a table cell (row -1: the header), or none.
    QLabel *tableCell(int row, int column) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void applyTextSize();

    std::shared_ptr<ChatFragment> m_fragment;
    const bool m_isCompact;
    FragmentPreviewModel *m_model;
    FragmentPreviewModel::Presentation m_presentation =
        FragmentPreviewModel::Presentation::plainText;
    QVBoxLayout *m_layout;
    QLabel *m_title;
    TextButton *m_larger;
    TextButton *m_smaller;
    QWidget *m_content = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QScrollArea *m_table = nullptr;
    QList<QList<QLabel *>> m_cells; // header first
};
