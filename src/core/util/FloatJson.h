#pragma once

#include <QJsonValue>

namespace FloatJson {

// A float as a JSON number written with the fewest digits that read back as the same float:
// 0.7f becomes 0.7, where widening it to double first would write 0.699999988079071.
QJsonValue toJson(float value);

// The shortest decimal text of a float that reads back as the same float ("0.7", "2", "-0.5").
QString shortestText(float value);

} // namespace FloatJson
