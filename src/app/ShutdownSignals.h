#pragma once

#include <QObject>

// SIGINT and SIGTERM as a Qt signal on the event loop, so the end sequence
// runs as for any other event.
class ShutdownSignals : public QObject
{
    Q_OBJECT
public:
    explicit ShutdownSignals(QObject *parent = nullptr);
    ~ShutdownSignals() override;

Q_SIGNALS:
    void requested();
};
