#include "shell/form_registry.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <utility>
#include <vector>

namespace shell {

namespace {

struct Entry {
    QString name;
    FormFactory factory;
    QPointer<Form> form;
};

struct Registry {
    std::vector<Entry> entries;
    // Unloaded windows waiting for their deferred deletion.
    QList<QPointer<Form>> unloading;
    bool ending = false;
    std::function<void()> endHook;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

Entry* find(const QString& name) {
    for (Entry& e : registry().entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

// Frees every window now, loaded or on its way out.
void deleteAllForms() {
    Registry& r = registry();
    QList<QPointer<Form>> doomed = std::exchange(r.unloading, {});
    for (Entry& e : r.entries)
        doomed << std::exchange(e.form, nullptr);
    for (const QPointer<Form>& form : doomed)
        delete form.data();
}

bool hasStackingOrder() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

void registerForm(const QString& name, FormFactory factory) {
    if (Entry* e = find(name)) {
        e->factory = std::move(factory);
        return;
    }
    registry().entries.push_back({name, std::move(factory), nullptr});
}

Form* showForm(const QString& name) {
    if (isEnding())
        return nullptr;
    Entry* e = find(name);
    if (!e || !e->factory) {
        qWarning("showForm: no window is registered as %s", qPrintable(name));
        return nullptr;
    }
    if (!e->form) {
        Form* form = e->factory();
        if (!form)
            return nullptr;
        // The factory may have registered or shown other windows: look the entry up again.
        e = find(name);
        e->form = form;
        form->setObjectName(name);
    }
    Form* form = e->form;
    // A minimised window comes back as it was before.
    if (form->isMinimized())
        form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
    form->show();
    // Platforms without a stacking order only warn about raising.
    if (hasStackingOrder())
        form->raise();
    form->activateWindow();
    return form;
}

Form* loadedForm(const QString& name) {
    const Entry* e = find(name);
    return e ? e->form.data() : nullptr;
}

void hideForm(const QString& name) {
    if (Form* form = loadedForm(name))
        form->hide();
}

void unloadForm(const QString& name) {
    Entry* e = find(name);
    if (!e || !e->form)
        return;
    // Forgotten at once so that a show from now on loads afresh; freed once the handler that
    // asked for this has returned.
    QPointer<Form> form = std::exchange(e->form, nullptr);
    registry().unloading.removeIf([](const QPointer<Form>& f) { return f.isNull(); });
    registry().unloading << form;
    form->hide();
    if (form)
        form->deleteLater();
}

bool settleLoadedForms() {
    // By name each time: settling may load, unload or register windows.
    QStringList names;
    for (const Entry& e : registry().entries)
        names << e.name;
    for (const QString& name : std::as_const(names)) {
        if (Form* form = loadedForm(name); form && !form->settleBeforeExit())
            return false;
    }
    return true;
}

bool isEnding() {
    return registry().ending;
}

void endProgram() {
    Registry& r = registry();
    if (r.ending)
        return;
    r.ending = true;
    deleteAllForms();
    if (r.endHook)
        r.endHook();
    else
        QCoreApplication::exit(0);
}

void unloadAllForms() {
    deleteAllForms();
}

namespace testing {

void setEndProgramHook(std::function<void()> hook) {
    registry().endHook = std::move(hook);
}

void resetForms() {
    deleteAllForms();
    registry().entries.clear();
    registry().ending = false;
}

} // namespace testing
} // namespace shell
