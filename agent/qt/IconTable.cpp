#include "agent/qt/IconTable.h"

#include <QString>

// The agent's pictures are compiled into this static library; registering them here makes the
// linker keep them in every program that loads an icon.
static void RegisterAgentResources()
{
    Q_INIT_RESOURCE(agent);
}

namespace ovt::res {

QIcon LoadIcon(unsigned id)
{
    if (id != IDR_TRAYMENU)
        return {};
    [[maybe_unused]] static const bool bRegistered = (RegisterAgentResources(), true);
    QIcon icon;
    for (int size : {16, 22, 32, 48})
        icon.addFile(QStringLiteral(":/res/icons/tray-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace ovt::res
