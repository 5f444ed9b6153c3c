#pragma once

#include <QFrame>
#include <QList>
#include <QPair>
#include <QString>

class FormTextField;
class ModelLimitsViewModel;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QVBoxLayout;

// The grouped form the settings panes are built of: titled sections whose rows sit on the "v2b9"
// row colour, and the small pieces every pane uses.
namespace SettingsForm {

// A section: an optional prominent header over a rounded "v2b9" box; rows go into `rows`.
class Section final : public QFrame {
    Q_OBJECT
public:
    explicit Section(const QString &title, QWidget *parent = nullptr);
    QVBoxLayout *rows() const { return m_rows; }
    void addRow(QWidget *row);
    QLabel *header() const { return m_header; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_header = nullptr;
    QWidget *m_box = nullptr;
    QVBoxLayout *m_rows = nullptr;
};

// A plain-text label (outside text never reads as markup), its text at the leading edge of the
// layout's direction; LabelAlignment::follow() sets another alignment.
QLabel *label(const QString &text, QWidget *parent);
// A footnote: footnote font, secondary colour, wrapped.
QLabel *footnote(const QString &text, QWidget *parent);
// "title" on the left, `control` on the right.
QWidget *labelled(const QString &title, QWidget *control, QWidget *parent);
// A toggle titled `title`, the object name set to the title.
QCheckBox *toggle(const QString &title, QWidget *parent);
// The centred two-line notice a pane shows instead of its form.
QLabel *notice(const QString &text, QWidget *parent);
// Replaces the combo box's items by (text, data) pairs and selects `selected` (none when absent),
// without emitting changes.
void fillCombo(QComboBox *combo, const QList<QPair<QString, QString>> &items,
               const QString &selected);
// Once editing of either of a model's limit fields ends, both read as the limits applied.
void showAppliedLimitsAfterEditing(FormTextField *contextWindow, FormTextField *maxOutput,
                                   ModelLimitsViewModel &viewModel);

} // namespace SettingsForm
