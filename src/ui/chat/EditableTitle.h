#pragma once

#include <QPointer>
#include <QWidget>

class IconButton;
class ProgressSpinner;
class QLabel;
class QLineEdit;

// A chat's title on one line. Under the pointer it offers the favourite star, a new title and
// the pencil; the pencil turns the title into a field with cancel and confirm. It holds no chat:
// the caller hands in the title and flags and decides what a committed title, a star or a
// refresh does. The three buttons are Tab stops and show while one of them has the keyboard, as
// a message's buttons do; hidden, they keep their place, so showing them moves nothing.
class EditableTitle final : public QWidget {
    Q_OBJECT
public:
    explicit EditableTitle(QWidget *parent = nullptr);

    // Also replaces the text being edited: a generated title arriving while the user types wins.
    void setTitle(const QString &title);
    QString title() const { return m_title; }
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    void setFavourite(bool favourite);
    bool isFavourite() const { return m_favourite; }

    // The working copy: the title the field edits, as written until the user types in it.
    QString editTitle() const { return m_editTitle; }
    // The working copy as the title area shows it and the field starts from: on one line, its
    // direction controls left out, so nothing of a model-written title is turned round.
    QString shownTitle() const;
    bool isEditing() const { return m_editing; }
    bool isHovered() const { return m_hovered; }

    void startEditing();
    // Leaves edit mode, then reports the text exactly as typed (empty too).
    void commit();
    // Leaves edit mode and shows the caller's title again.
    void cancel();

    QLabel *label() const { return m_label; }
    QLineEdit *field() const { return m_field; }
    IconButton *starButton() const { return m_star; }
    IconButton *refreshButton() const { return m_refresh; }
    IconButton *pencilButton() const { return m_pencil; }
    IconButton *cancelButton() const { return m_cancel; }
    IconButton *confirmButton() const { return m_confirm; }
    ProgressSpinner *trailingSpinner() const { return m_trailingSpinner; }

signals:
    void editTitleCommitted(const QString &title);
    // The working copy, and so the title shown, changed: typed in the field, given back by a
    // cancel, or replaced by a new title.
    void shownTitleChanged();
    void refreshRequested();
    // The star was clicked; the value is the flag it asks for.
    void favouriteToggled(bool favourite);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setHovered(bool hovered);
    // Whether the star, refresh and pencil show: under the pointer or with the keyboard on one.
    bool areButtonsShown() const;
    void leaveEditMode();
    void setEditTitle(const QString &text);
    void refresh();
    void updateLabelText();

    QString m_title;
    QString m_editTitle;
    bool m_loading = false;
    bool m_favourite = false;
    bool m_editing = false;
    bool m_hovered = false;
    // Where the keyboard was when the edit began (the pencil, pressed from the keyboard, or the
    // prompt the user typed in): it goes back there when the edit ends.
    QPointer<QWidget> m_keyboardBefore;
    QLabel *m_label;
    QLineEdit *m_field;
    QWidget *m_displayButtons;
    QWidget *m_editButtons;
    IconButton *m_star = nullptr;
    IconButton *m_refresh = nullptr;
    ProgressSpinner *m_refreshSpinner;
    IconButton *m_pencil = nullptr;
    IconButton *m_cancel;
    IconButton *m_confirm;
    ProgressSpinner *m_trailingSpinner;
};
