#include "labelmodule.h"

#include "moduleentry.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

#include <cstddef>
#include <vector>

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

// The folders the dynamic linker searches for the program's own libraries:
// LD_LIBRARY_PATH, the program's run path (in the build tree, the module's
// build folder), the system's folders.
QStringList librarySearchPath()
{
    void *program = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size;
    if (!program || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0)
        return {};
    std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
    auto *info = reinterpret_cast<Dl_serinfo *>(buffer.data());
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, info) != 0
        || dlinfo(program, RTLD_DI_SERINFO, info) != 0)
        return {};
    QStringList folders;
    for (unsigned int i = 0; i < info->dls_cnt; ++i)
        folders << QFile::decodeName(info->dls_serpath[i].dls_name);
    return folders;
}

// The module beside an installed program: its path from the program's folder.
QString installedModulePath()
{
    const QString program = QFileInfo("/proc/self/exe").canonicalFilePath();
    return QDir(QFileInfo(program).path()).filePath(KESTROVA_LABEL_MODULE_FROM_BINDIR);
}

void *openAt(const QString &path, QString &failure)
{
    void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW);
    if (!handle)
        failure = "the label module cannot be loaded: " + lastDlError(); // names the file
    return handle;
}

// Where the program's libraries are found first (a program in the build tree
// finds the module built beside it through its run path), else beside the
// installed program. The folders are searched here, not by dlopen with the
// module's name alone: dlopen searches the run path of its caller, which is
// the sanitizers' runtime in a checking build, and Qt's library for QLibrary.
void *openModule(QString &failure)
{
    for (const QString &folder : librarySearchPath()) {
        const QString path = QDir(folder).filePath(KESTROVA_LABEL_MODULE_NAME);
        if (QFileInfo::exists(path))
            return openAt(path, failure);
    }
    return openAt(installedModulePath(), failure);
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
