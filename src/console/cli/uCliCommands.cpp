#include "console/cli/uCliCommands.h"

#include "console/cli/uTerminal.h"
#include "lists/uCatsListLoader.h"
#include "lists/uCitiesListLoader.h"

#include <QEventLoop>
#include <memory>

namespace {

// The loader is kept rather than self-freeing so that its outcome can be read after it ended.
// Ctrl+C or SIGTERM stops it, its request under way included; `signal` then gets the signal.
bool RunLoader(std::unique_ptr<TListLoader> loader, const TListLoaderConsole& console, int& signal) {
    loader->SetFreeOnTerminate(false);
    loader->SetConsole(console);
    TInterruptWatch interrupt([&](int) { loader->Stop(); });
    QEventLoop loop;
    QObject::connect(loader.get(), &QThread::finished, &loop, &QEventLoop::quit);
    loader->start();
    loop.exec();
    loader->wait();
    signal = interrupt.Signal();
    return !loader->Outcome().Failed;
}

} // namespace

int RunCliCommands(const TCliOptions& options, const TAppSettings& app, THeadlessLists& views) {
    bool ok = true;
    int signal = 0;
    if (options.RefreshCities)
        ok = RunLoader(std::make_unique<TCitiesListLoader>(app), views.CitiesConsole(), signal) && ok;
    if (options.RefreshRubrics && signal == 0)
        ok = RunLoader(std::make_unique<TCatsListLoader>(app), views.CatsConsole(), signal) && ok;
    if (signal != 0)
        return 128 + signal;
    return ok ? 0 : 1;
}
