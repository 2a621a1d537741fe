// The window program's fonts, colours and error box.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace telvaris {

// Fonts by the families the window was designed with, each with the closest one Debian ships
// in its place when it is not installed. Sizes are in pixels.
QFont fixedsysFont(int pixels);
QFont timesFont(int pixels);
QFont sansFont(int pixels);
// Geo_Times when installed, which draws Dinamic bytes as read in Windows-1252; otherwise a
// font with Georgian letters, for Dinamic bytes read as GEORGIAN-PS.
QFont georgianFont(int pixels);
bool hasGeoTimesFont();
// As georgianFont, narrower where it stands in for Geo_Times, so the help text fits.
QFont helpFont(int pixels);

namespace colours {
inline const QColor kOlive(128, 128, 0);
inline const QColor kOrange(255, 128, 0);
inline const QColor kGreen(0, 128, 0);
inline const QColor kMaroon(128, 0, 0);
inline const QColor kDarkMaroon(64, 0, 0);
inline const QColor kDarkGreen(0, 64, 0);
inline const QColor kLabelGrey(29, 29, 29);
inline const QColor kSilver(192, 192, 192);
inline const QColor kSkyBlue(166, 202, 240);
inline const QColor kDesktop(0, 128, 128);
inline const QColor kHelpPaper(255, 226, 198);
}  // namespace colours

// Sets a widget's background and text colours through its palette.
void paint(QWidget* widget, const QColor& background, const QColor& text);

// The application's error box: the message (with a full stop added when its last character
// sorts after "."), a stop icon, one OK button, the application's title as caption.
void showErrorBox(QWidget* parent, const QString& message);
QString errorBoxText(const QString& message);

}  // namespace telvaris
