/*
 * Finds and installs Qt's own Chinese texts, trying the folders in order and stopping at the first
 * that has them.
 */
#include "tarvel/gui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

namespace sorvane {

bool install_toolkit_translations(const std::string& program_dir) {
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    if (!program_dir.empty()) folders << QString::fromStdString(program_dir) + QStringLiteral("/translations");
    for (const QString& folder : folders) {
        // The application object owns the translator, which must outlive this call to stay in
        // effect; one that loaded nothing is deleted at once.
        auto* translator = new QTranslator(app);
        if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
        delete translator;
    }
    return false;
}

}  // namespace sorvane
