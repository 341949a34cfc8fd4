#pragma once

#include <QJsonArray>
#include <QString>

/** @brief The development server's post-processing endpoint (scenario keys: see PostprocessRoutes.cpp). */
namespace PostprocessRoutes {
/** The default answer's text: every misheard form of each rule ({"correct", "misheard": [...]}) replaced. */
[[nodiscard]] QString applyCorrections(QString text, const QJsonArray &corrections);
}
