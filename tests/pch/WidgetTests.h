#pragma once

// The headers most test programs of the windows share, compiled once for all of them: most of a
// test source's compile time is spent in these.
#include <QCoroTask>
#include <QtCore>
#include <QtGui>
#include <QtTest>
#include <QtWidgets>

#include "app/ContentView.h"
#include "app/ContentViewModel.h"
#include "app/TavrinApp.h"
#include "core/chat/Chat.h"
#include "core/chat/ChatMessage.h"
#include "core/settings/AppSettings.h"
#include "store/ChatStore.h"
#include "support/AwaitTask.h"
#include "support/TestMain.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatViewModel.h"
#include "ui/kit/Buttons.h"
