#include "console/cli/uCliCommands.h"

#include "lists/uCatsListLoader.h"
#include "lists/uCitiesListLoader.h"

#include <QEventLoop>
#include <memory>

namespace {

// The loader is kept rather than self-freeing so that its outcome can be read after it ended.
bool RunLoader(std::unique_ptr<TListLoader> loader, const TListLoaderConsole& console) {
    loader->SetFreeOnTerminate(false);
    loader->SetConsole(console);
    QEventLoop loop;
    QObject::connect(loader.get(), &QThread::finished, &loop, &QEventLoop::quit);
    loader->start();
    loop.exec();
    loader->wait();
    return !loader->Outcome().Failed;
}

} // namespace

int RunCliCommands(const TCliOptions& options, const TAppSettings& app, THeadlessLists& views) {
    bool ok = true;
    if (options.RefreshCities)
        ok = RunLoader(std::make_unique<TCitiesListLoader>(app), views.CitiesConsole()) && ok;
    if (options.RefreshRubrics)
        ok = RunLoader(std::make_unique<TCatsListLoader>(app), views.CatsConsole()) && ok;
    return ok ? 0 : 1;
}
