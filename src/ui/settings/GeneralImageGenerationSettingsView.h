#pragma once

#include "ui/settings/GeneralImageGenerationSettingsViewModel.h"

#include <QMap>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QStackedLayout;
class QVBoxLayout;
class SegmentedPicker;

// The image-generation defaults pane: on, model, and one segmented picker per option the model
// offers. Without a key that serves images it shows a notice instead.
class GeneralImageGenerationSettingsView final : public QWidget {
    Q_OBJECT
public:
    using ViewModel = GeneralImageGenerationSettingsViewModel;

    explicit GeneralImageGenerationSettingsView(AppSettings &settings, QWidget *parent = nullptr);

    ViewModel &viewModel() { return m_viewModel; }
    bool showsNotice() const;
    QCheckBox *enabledToggle() const { return m_enabled; }
    QComboBox *modelPicker() const { return m_model; }
    // The shown option pickers by option.
    SegmentedPicker *optionPicker(ViewModel::Option option) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    ViewModel m_viewModel;
    QStackedLayout *m_stack;
    QWidget *m_notice;
    QCheckBox *m_enabled;
    QComboBox *m_model;
    QVBoxLayout *m_optionRows;
    QMap<ViewModel::Option, SegmentedPicker *> m_pickers;
    QString m_pickersModel;
    bool m_refreshing = false;
};
