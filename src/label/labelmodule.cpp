#include "labelmodule.h"

#include "moduleentry.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace kestrova::label {

namespace {

// The module's two entry points, or why they cannot be had.
struct Module {
    KestrovaLabelApplication *application = nullptr;
    KestrovaLabelPrint *print = nullptr;
    QString failure;
};

QString lastDlError()
{
    const char *error = dlerror();
    return error ? QString::fromLocal8Bit(error) : QString("unknown reason");
}

// The module beside an installed program: its path from the program's folder.
QString installedModulePath()
{
    const QString program = QFileInfo("/proc/self/exe").canonicalFilePath();
    return QDir(QFileInfo(program).path()).filePath(KESTROVA_LABEL_MODULE_FROM_BINDIR);
}

// By its name first: a program in the build tree finds the module built
// beside it through its run path. dlopen is called here rather than through
// QLibrary because only the calling program's run path is searched, and
// QLibrary's call comes from Qt's library. Else the installed module.
void *openModule(QString &failure)
{
    if (void *handle = dlopen(KESTROVA_LABEL_MODULE_NAME, RTLD_NOW))
        return handle;
    const QString installed = installedModulePath();
    if (void *handle = dlopen(QFile::encodeName(installed).constData(), RTLD_NOW))
        return handle;
    failure = "the label module cannot be loaded: " + lastDlError(); // names the file
    return nullptr;
}

Module loadModule()
{
    Module module;
    void *handle = openModule(module.failure);
    if (!handle)
        return module;
    // The module stays loaded until the program ends.
    module.application =
        reinterpret_cast<KestrovaLabelApplication *>(dlsym(handle, "kestrova_label_application"));
    module.print = reinterpret_cast<KestrovaLabelPrint *>(dlsym(handle, "kestrova_label_print"));
    if (!module.application || !module.print)
        module.failure = QString("the label module is not one: %1").arg(lastDlError());
    return module;
}

// Loaded once per program, by whichever thread makes the first label.
const Module &module()
{
    static const Module loaded = loadModule();
    return loaded;
}

} // namespace

std::unique_ptr<QCoreApplication> makeDrawingApplication(int &argc, char **argv)
{
    if (!module().failure.isEmpty())
        return nullptr;
    return std::unique_ptr<QCoreApplication>(module().application(&argc, argv));
}

LabelOutcome printLabel(const LabelSettings &settings, const LabelContent &content)
{
    if (!module().failure.isEmpty())
        return {false, module().failure};
    LabelOutcome outcome;
    module().print(&settings, &content, &outcome);
    return outcome;
}

} // namespace kestrova::label
