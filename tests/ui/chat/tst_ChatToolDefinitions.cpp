/*
 * Checks which tool definitions chatToolDefinitions offers a chat. It varies whether the model
 * supports tools, whether tools and image generation are switched on, and whether one registered
 * tool is disabled. Each row picks a catalogue model of the needed kind and builds a ChatConfig
 * from the default with those switches. It then compares the offered function names with the full
 * list from the shared manager. A row is skipped when the catalogue holds no model of its kind.
 */
#include "support/TestMain.h"

#include "core/chat/Chat.h"
#include "core/service/AIServiceCatalogue.h"
#include "tools/GPTTools.h"
#include "tools/GPTToolsManger.h"
#include "ui/chat/ChatToolDefinitions.h"

namespace {

// Returns the first catalogue chat model whose toolSupport equals the flag, or nullopt so the test
// row can be skipped rather than run against the wrong kind of model.
std::optional<QString> modelWithTools(bool tools) {
    for (const auto &model : AIService::allChatModels())
        if (model.toolSupport == tools)
            return model.model;
    return std::nullopt;
}

QStringList names(const QList<AIService::Tool> &tools) {
    QStringList out;
    for (const auto &tool : tools)
        out.append(tool.function.name);
    return out;
}

} // namespace

class tst_ChatToolDefinitions : public QObject {
    Q_OBJECT
    GPTToolsManger m_manager;

private slots:
    void initTestCase() { TAVRIN_TEST_INIT(); }

    void offered_data() {
        QTest::addColumn<bool>("toolModel");
        QTest::addColumn<bool>("toolsOn");
        QTest::addColumn<bool>("imageOn");
        QTest::addColumn<bool>("disableOne");
        QTest::newRow("model without tools") << false << true << true << false;
        QTest::newRow("tools off, image off") << true << false << false << false;
        QTest::newRow("tools off, image on") << true << false << true << false;
        QTest::newRow("tools on, image off") << true << true << false << false;
        QTest::newRow("tools on, image on, one disabled") << true << true << true << true;
    }
    void offered() {
        QFETCH(bool, toolModel);
        QFETCH(bool, toolsOn);
        QFETCH(bool, imageOn);
        QFETCH(bool, disableOne);
        const auto model = modelWithTools(toolModel);
        if (!model)
            QSKIP("the catalogue has no such model");
        // The full definition list, asked for with an empty argument, is the baseline the offered
        // names are counted against.
        const auto all = m_manager.shared().toolDefinitions({});
        QString disabledName;
        ChatConfig config = ChatConfig::defaultConfig();
        config.chat.model = *model;
        config.tools.enabled = toolsOn;
        config.imageGeneration.enabled = imageOn;
        if (disableOne) {
            // Registrations and definitions share the registry's order.
            const auto registrations = m_manager.shared().registeredFunctions();
            // Stops at the first registration whose definition is not generate_image: a non-empty
            // disabledName ends the loop. It disables by registration id but later checks by
            // function name.
            for (qsizetype i = 0; i < registrations.size() && disabledName.isEmpty(); ++i) {
                if (all[i].function.name == "generate_image")
                    continue;
                config.tools.disabledTools = {registrations[i].id};
                disabledName = all[i].function.name;
            }
        }
        Chat chat(std::nullopt, config);
        const ChatSending::Tools tools = chatToolDefinitions(m_manager.shared(), chat);
        // A model without tool support gets an empty optional, even in the row where both switches
        // are on.
        if (!toolModel) {
            QVERIFY(!tools);
            return;
        }
        QVERIFY(tools);
        const QStringList offered = names(*tools);
        // With tools off the optional is still engaged: it holds exactly generate_image when image
        // generation is on, and an empty list otherwise.
        if (!toolsOn) {
            QCOMPARE(offered, imageOn ? QStringList{"generate_image"} : QStringList{});
            return;
        }
        QCOMPARE(offered.contains("generate_image"), imageOn);
        // Both tools-on rows lose exactly one name from the full list. With image off,
        // generate_image is dropped; with image on, the disabled tool is dropped. This holds while
        // the full list holds generate_image once.
        QCOMPARE(offered.size(), all.size() - 1);
        if (disableOne)
            QVERIFY(!offered.contains(disabledName));
    }
};

QTEST_GUILESS_MAIN(tst_ChatToolDefinitions)
#include "tst_ChatToolDefinitions.moc"
