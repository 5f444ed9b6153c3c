#pragma once

// The headers most headless test programs share, compiled once for all of them: most of a
// test source's compile time is spent in these.
#include <QCoroTask>
#include <QtCore>
#include <QtNetwork>
#include <QtTest>

#include "core/chat/Chat.h"
#include "core/chat/ChatMessage.h"
#include "core/settings/AppSettings.h"
#include "support/AwaitTask.h"
#include "support/FakeHttpServer.h"
#include "support/TestMain.h"
