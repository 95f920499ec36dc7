/*
 * Finds the number the next simulated picture takes by scanning a folder's file names for the
 * highest one in use.
 */
#include "camera/sim/PictureNumbering.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace quorbel::sim {

int continuedPictureNumber(const QString& folder)
{
    if (folder.isEmpty())
        return 1;
    static const QRegularExpression picture(QStringLiteral("^IMG_(\\d{4})(-\\d+)?\\.[A-Za-z0-9]+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    int highest = 0;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch m = picture.match(name);
        if (m.hasMatch())
            highest = std::max(highest, m.captured(1).toInt());
    }
    // No match leaves 0 and gives 1; 52 gives 53; 9999 has remainder 0 and wraps to 1.
    return highest % 9999 + 1;
}

}  // namespace quorbel::sim
