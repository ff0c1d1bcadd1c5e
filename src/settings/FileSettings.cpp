/*
 * Reads the relay's settings from one INI file, key by key on each call, so a change to the file
 * shows at the next read. Each getter passes the raw text, or its default, through a helper that
 * turns it into a port, option, mode or list. writeBack stores the normalised values back into the
 * same file.
 */
#include "FileSettings.h"

#include "NegativeListCodec.h"
#include "PortField.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"

using namespace SettingsKeys;

FileSettings::FileSettings(const QString &file)
    : m_file(file)
{
}

QString FileSettings::read(const QString &key, const QString &defaultValue) const
{
    // Every getter reads from the one section of m_file through this call, passing its own
    // default.
    return ReadIniValue(Section, key, defaultValue, m_file);
}

int FileSettings::clientPort() const
{
    // The text is normalised before conversion; text that still is no number gives 0 from toInt.
    return NormalisedPortText(read(ClientPort, DefaultClientPort)).toInt();
}

QString FileSettings::serverName() const
{
    return read(ServerName, DefaultServerName);
}

int FileSettings::serverPort() const
{
    return NormalisedPortText(read(ServerPort, DefaultServerPort)).toInt();
}

bool FileSettings::heloOption() const
{
    return HeloOptionFromText(read(NoHelo, DefaultNoHelo));
}

QStringList FileSettings::negativeList() const
{
    return SplitNegativeList(read(NoList, QString()));
}

TlsMode FileSettings::tlsMode() const
{
    return TlsModeFromText(read(SvTls, DefaultSvTls));
}

QString FileSettings::caFile() const
{
    // Surrounding blanks are trimmed so a path with stray spaces still names the file; empty means
    // no extra certificate file.
    return read(SvCaFile, QString()).trimmed();
}

bool FileSettings::hideZone() const
{
    return OptionFromText(read(HideZone, DefaultHideZone));
}

bool FileSettings::hideMime() const
{
    return OptionFromText(read(HideMime, DefaultHideMime));
}

bool FileSettings::newMessageId() const
{
    return OptionFromText(read(NewMsgId, DefaultNewMsgId));
}

// Each value is read through its getter and written back normalised, so defaults and cleaned-up
// forms end up stored; the negative list and the certificate file are left as they are.
void FileSettings::writeBack() const
{
    setClientPort(clientPort());
    WriteIniValue(Section, ServerPort, QString::number(serverPort()), m_file);
    WriteIniValue(Section, ServerName, serverName(), m_file);
    WriteIniValue(Section, NoHelo, OptionText(heloOption()), m_file);
    WriteIniValue(Section, SvTls, TlsModeText(tlsMode()), m_file);
    WriteIniValue(Section, HideZone, OptionText(hideZone()), m_file);
    WriteIniValue(Section, HideMime, OptionText(hideMime()), m_file);
    WriteIniValue(Section, NewMsgId, OptionText(newMessageId()), m_file);
}

void FileSettings::setClientPort(int port) const
{
    WriteIniValue(Section, ClientPort, QString::number(port), m_file);
}
