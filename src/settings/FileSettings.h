#pragma once

#include "RelaySettings.h"

#include <QString>

// The settings as the file holds them, read afresh at every question (a
// hand edit takes effect with the next connection) and normalised here, in
// one place: headless mode and the tests use it; the window answers from its
// controls instead.
class FileSettings : public RelaySettings
{
public:
    explicit FileSettings(const QString &file);

    const QString &file() const { return m_file; }

    int clientPort() const;
    QString serverName() const override;
    int serverPort() const override;
    bool heloOption() const override;
    QStringList negativeList() const override;
    TlsMode tlsMode() const override;
    QString caFile() const override;
    bool hideZone() const override;
    bool hideMime() const override;
    bool newMessageId() const override;

    // Writes every connection setting back in its normalised form, in the
    // window's order, so that the file shows what is in force.
    void writeBack() const;
    void setClientPort(int port) const;

private:
    QString read(const QString &key, const QString &defaultValue) const;

    QString m_file;
};
