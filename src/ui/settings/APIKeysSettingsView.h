#pragma once

#include "core/settings/AppSettings.h"

#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;

// The four provider keys. Every edit is in memory at once and goes into the desktop keyring once
// it is done (typing pauses, the field is left). The fields are masked, each with a control that
// reveals it, and a field says when its key could not be saved to the keyring (it is then kept for
// this session only).
class APIKeysSettingsView final : public QWidget {
    Q_OBJECT
public:
    using Provider = AppSettings::APIKeys::Provider;

    static QString label(Provider provider);
    static inline const QString notSavedText = QStringLiteral(
        "This key could not be saved to the keyring; it is kept until Tavrin quits.");

    explicit APIKeysSettingsView(AppSettings &settings, QWidget *parent = nullptr);

    QLineEdit *field(Provider provider) const { return m_fields[index(provider)]; }
    QLabel *status(Provider provider) const { return m_status[index(provider)]; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    static int index(Provider provider) { return static_cast<int>(provider); }
    void loadKeys();
    void keyEdited(Provider provider, const QString &text);
    void showKeyringState();

    AppSettings &m_settings;
    std::array<QLineEdit *, 4> m_fields{};
    std::array<QLabel *, 4> m_status{};
};
