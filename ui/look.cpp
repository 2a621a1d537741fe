/*
 * Picks fonts by what is installed, colours widgets and shows errors. Each font function passes
 * its families, in order of preference, to one search over a list of installed families that is
 * shared by all of them. Painting and the error box keep no state of their own.
 */
#include "ui/look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <QWidget>

namespace telvaris {
namespace {

// The font families installed, read once.
const QStringList& installedFamilies() {
    // Filled on the first call, which needs the application object to exist already; fonts
    // installed later are not noticed.
    static const QStringList families = QFontDatabase::families();
    return families;
}

bool installed(const QString& family) {
    return installedFamilies().contains(family, Qt::CaseInsensitive);
}

// The first family found wins, so order matters. With none installed, the application's default
// family stays, still at the requested size and weight.
QFont firstInstalled(const QStringList& families, int pixels, bool bold = false) {
    QFont font;
    for (const QString& family : families) {
        if (installed(family)) {
            font.setFamily(family);
            break;
        }
    }
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setStyleHint(QFont::AnyStyle, QFont::PreferAntialias);
    return font;
}

}  // namespace

QFont fixedsysFont(int pixels) {
    // The stand-in is drawn bold, as heavy as the bitmap font it replaces.
    return firstInstalled({QStringLiteral("Fixedsys"), QStringLiteral("DejaVu Sans Mono")}, pixels,
                          !installed(QStringLiteral("Fixedsys")));
}

QFont timesFont(int pixels) {
    return firstInstalled({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                           QStringLiteral("DejaVu Serif")},
                          pixels);
}

QFont sansFont(int pixels) {
    return firstInstalled({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                           QStringLiteral("DejaVu Sans")},
                          pixels);
}

bool hasGeoTimesFont() {
    return installed(QStringLiteral("Geo_Times"));
}

QFont georgianFont(int pixels) {
    return firstInstalled({QStringLiteral("Geo_Times"), QStringLiteral("DejaVu Sans"),
                           QStringLiteral("DejaVu Serif")},
                          pixels);
}

// With Geo_Times absent, a request for 13 pixels gives 12.
QFont helpFont(int pixels) {
    // The substitute's lines stand taller than Geo_Times lines: one pixel less fits them all.
    return hasGeoTimesFont() ? georgianFont(pixels)
                             : firstInstalled({QStringLiteral("DejaVu Sans Condensed"),
                                               QStringLiteral("DejaVu Sans")},
                                              pixels - 1);
}

// Starts from the widget's current palette so that other roles survive. Several roles are set
// because widgets differ in which they draw with: text fields use Base and Text, labels Window and
// WindowText.
void paint(QWidget* widget, const QColor& background, const QColor& text) {
    QPalette p = widget->palette();
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        p.setColor(role, background);
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(role, text);
    }
    widget->setPalette(p);
    // A plain child widget does not fill its own background unless told to.
    widget->setAutoFillBackground(true);
}

// "Disk full" gains a stop, while "Done." and a message ending in ")" stay as they are. The empty
// test comes first because back() needs a character.
QString errorBoxText(const QString& message) {
    return !message.isEmpty() && message.back() > QLatin1Char('.') ? message + QLatin1Char('.')
                                                                   : message;
}

void showErrorBox(QWidget* parent, const QString& message) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), errorBoxText(message),
                    QMessageBox::Ok, parent);
    // Blocks the caller until the box is closed, though events are still handled meanwhile.
    box.exec();
}

}  // namespace telvaris
