/*
 * Checks how Anthropic::ChatRequest::make turns a neutral list of AIService messages and tools
 * into the JSON body of a messages request. Helpers in the anonymous namespace build the input
 * side (messages, tool calls, tools) and the expected side (text, tool_use and tool_result blocks
 * and whole turns). body() runs make() with stream off and returns toJson(). Each test, often fed
 * rows by its _data slot, compares the "system", "messages" or "tools" it gets against hand-built
 * JSON. Together they pin down the rules the request keeps: leading non-user turns dropped,
 * unoffered calls replaced by a refusal text, empty turns left out, turns of one role merged, and
 * a default output limit per model.
 */
#include "support/TestMain.h"

#include "core/util/AppError.h"
#include "providers/anthropic/AnthropicChatRequest.h"

#include <QJsonArray>
#include <QJsonObject>

// QTest::addColumn and QFETCH need each column type known to the meta-type system, so these
// declarations must stay for the data-driven slots below to build.
Q_DECLARE_METATYPE(QList<AIService::Message>)
Q_DECLARE_METATYPE(std::optional<QList<AIService::Tool>>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(QList<AIService::Tool>)

using AIService::Message;
using AIService::Role;
using Anthropic::ChatRequest;

namespace {

// Content stays optional so a row can send absent content (std::nullopt) apart from empty content
// (""); several tests expect the two to behave differently.
Message message(Role role, std::optional<QString> content) {
    Message result;
    result.role = role;
    result.content = std::move(content);
    return result;
}

// Arguments default to the text "{}", which the code sends as an empty input object; passing
// std::nullopt gives a call with no argument text at all.
AIService::ToolCall call(const QString &id, const QString &name,
                         std::optional<QString> arguments = QStringLiteral("{}")) {
    return {id, QStringLiteral("function"), {name, std::move(arguments)}};
}

// Text defaults to absent, so a turn made of calls alone has no content and is left out whole once
// all its calls are refused.
Message assistantCalling(QList<AIService::ToolCall> calls, std::optional<QString> text = {}) {
    Message result = message(Role::assistant, std::move(text));
    result.toolCalls = std::move(calls);
    return result;
}

// The result carries only the id of the call it answers; the code matches it to a call by that id
// alone.
Message toolResult(const QString &id, const QString &text) {
    Message result = message(Role::tool, text);
    result.toolCallID = id;
    return result;
}

// A result as the chat hands it: with the call it answers.
Message echoedResult(const AIService::ToolCall &answered, const QString &text) {
    // The answered call goes in toolCalls as a one-element list, so the result holds both the id
    // and the whole call.
    Message result = toolResult(answered.id, text);
    result.toolCalls = QList{answered};
    return result;
}

// The description is "does " plus the name, and there are no parameters, so toolSchemas expects no
// input_schema for such a tool.
AIService::Tool tool(const QString &name) {
    return {QStringLiteral("function"), {name, QStringLiteral("does ") + name, std::nullopt}};
}

// Defaults of 1000 tokens, no temperature and a fixed model name let each test vary only the part
// it checks.
QJsonObject body(const QList<Message> &messages,
                 std::optional<QList<AIService::Tool>> tools = std::nullopt,
                 std::optional<qint64> maxTokens = 1000, std::optional<float> temperature = {},
                 const QString &model = QStringLiteral("claude-3-haiku-20240307")) {
    return ChatRequest::make(model, messages, tools, false, maxTokens, temperature).toJson();
}

QJsonObject text(const QString &value) {
    return {{"type", "text"}, {"text", value}};
}

QJsonObject userText(const QString &value) {
    return {{"role", "user"}, {"content", QJsonArray{text(value)}}};
}

// A whole user turn holding one tool_result block whose content is the plain result string, not a
// list of blocks.
QJsonObject toolResultJson(const QString &id, const QString &value) {
    return {{"role", "user"},
            {"content", QJsonArray{QJsonObject{
                            {"type", "tool_result"}, {"tool_use_id", id}, {"content", value}}}}};
}

// The input defaults to an empty object, which is what a call built with the default "{}"
// arguments is expected to give.
QJsonObject toolUse(const QString &id, const QString &name, const QJsonObject &input = {}) {
    return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}};
}

QJsonObject assistantJson(const QJsonArray &content) {
    return {{"role", "assistant"}, {"content", content}};
}

QJsonObject assistantText(const QString &value) {
    return assistantJson({text(value)});
}

QJsonObject userJson(const QJsonArray &content) {
    return {{"role", "user"}, {"content", content}};
}

// A lone tool_result block, for user turns that mix results with refusals or the user's own text.
QJsonObject resultBlock(const QString &id, const QString &value) {
    return {{"type", "tool_result"}, {"tool_use_id", id}, {"content", value}};
}

// This text stands in a user turn for calls to tools the request does not offer; several refused
// names from one turn share one block, a line each.
QJsonObject refusedText(const QString &name) {
    return text("The tool \"" + name + "\" is not available.");
}

} // namespace

// Building the messages request body from a neutral conversation.
class tst_AnthropicChatRequest : public QObject {
    Q_OBJECT
private slots:
    // Runs the shared setup from TestMain.h once, before the first test.
    void initTestCase() { TAVRIN_TEST_INIT(); }

    // Each row gives the messages and the "system" string expected; the user message "Hi" is the
    // only entry of "messages" in every row.
    void systemText_data() {
        QTest::addColumn<QList<Message>>("messages");
        QTest::addColumn<QString>("system");
        const Message user = message(Role::user, "Hi");
        // With no system message the key still holds an empty string, as the isString check in
        // systemText requires.
        QTest::newRow("none") << QList<Message>{user} << "";
        // System messages are taken from wherever they stand, even after the user turn, and joined
        // with newlines; the one with absent content adds no line, so "A" and "B" give "A\nB".
        QTest::newRow("two joined, one without content skipped")
            << QList<Message>{message(Role::system, "A"), message(Role::system, std::nullopt), user,
                              message(Role::system, "B")}
            << "A\nB";
        // Empty content still counts as a line: "A" then "" give "A\n".
        QTest::newRow("empty content kept as a line")
            << QList<Message>{message(Role::system, "A"), message(Role::system, ""), user} << "A\n";
    }

    void systemText() {
        QFETCH(QList<Message>, messages);
        QFETCH(QString, system);
        const QJsonObject json = body(messages);
        QCOMPARE(json.value("system").toString(), system);
        // toString() also gives "" when the key is missing, so this check is what proves the key
        // is sent as a string.
        QVERIFY(json.value("system").isString());
        QCOMPARE(json.value("messages").toArray(), QJsonArray{userText("Hi")});
    }

    // Leading messages that are not the user's are dropped; only leading ones.
    void firstTurnIsUser() {
        // The assistant turn and the tool result before the first user message go; the later
        // "Hello" stays because a user turn comes before it.
        const QJsonArray messages =
            body({message(Role::assistant, "earlier"), toolResult("x", "r"),
                  message(Role::user, "Hi"), message(Role::assistant, "Hello"),
                  message(Role::user, "Again")})
                .value("messages")
                .toArray();
        QCOMPARE(messages, (QJsonArray{userText("Hi"),
                                       QJsonObject{{"role", "assistant"},
                                                   {"content", QJsonArray{text("Hello")}}},
                                       userText("Again")}));
    }

    // No user message left: a plain error before anything is sent.
    void nothingToSend() {
        // Once the leading system and assistant messages go, nothing is left, and make() throws
        // AppError instead of returning a body with no messages.
        QVERIFY_THROWS_EXCEPTION(AppError,
                                 body({message(Role::system, "S"), message(Role::assistant, "A")}));
    }

    void unofferedTools_data() {
        QTest::addColumn<std::optional<QList<AIService::Tool>>>("tools");
        QTest::addColumn<bool>("hasToolsKey");
        QTest::addColumn<QJsonArray>("expected");
        // With weather offered the tool_use block comes before the turn's text, and the argument
        // text is parsed into the input object.
        const QJsonObject weatherTurn{
            {"role", "assistant"},
            {"content",
             QJsonArray{toolUse("c1", "weather", {{"city", "Oslo"}}), text("Checking")}}};
        // The result and the next user text share one user turn, the tool_result block first.
        QTest::newRow("offered") << std::optional(QList{tool("weather"), tool("time")}) << true
                                 << QJsonArray{
                                        userText("Hi"), weatherTurn,
                                        userJson({resultBlock("c1", "rain"), text("Thanks")})};
        // The call and its result go; what the turn said stays, and the turn after says the
        // call was refused.
        const QJsonArray withoutCall{userText("Hi"), assistantText("Checking"),
                                     userJson({refusedText("weather"), text("Thanks")})};
        // With no list at all the body has no "tools" key, and every call counts as unoffered.
        QTest::newRow("no tool list")
            << std::optional<QList<AIService::Tool>>() << false << withoutCall;
        // An empty list still writes the "tools" key but offers nothing, so the call is refused
        // just as with no list.
        QTest::newRow("empty tool list")
            << std::optional(QList<AIService::Tool>{}) << true << withoutCall;
        // Only the name decides: a list without "weather" refuses the weather call.
        QTest::newRow("other tool only")
            << std::optional(QList{tool("time")}) << true << withoutCall;
    }

    // A call to a tool the request does not offer goes, with its result.
    void unofferedTools() {
        QFETCH(std::optional<QList<AIService::Tool>>, tools);
        QFETCH(bool, hasToolsKey);
        QFETCH(QJsonArray, expected);
        const QList<Message> messages{
            message(Role::user, "Hi"),
            assistantCalling({call("c1", "weather", R"({"city":"Oslo"})")}, "Checking"),
            toolResult("c1", "rain"), message(Role::user, "Thanks")};
        const QJsonObject json = body(messages, tools);
        QCOMPARE(json.contains("tools"), hasToolsKey);
        QCOMPARE(json.value("messages").toArray(), expected);
    }

    // The chat hands each result with the call it answers. Only the unoffered calls go, with
    // their results: the turn keeps its text and its offered calls, whose results still follow
    // it, each once. A turn left with nothing to send goes, and a result stays only behind the
    // turn that holds its call.
    void everyResultFollowsItsCall_data() {
        QTest::addColumn<QList<Message>>("messages");
        QTest::addColumn<QList<AIService::Tool>>("tools");
        QTest::addColumn<QJsonArray>("expected");
        const QList<AIService::Tool> offered{tool("weather"), tool("time")};

        // Every third call is to a tool not offered: one switched off since, two made up.
        QList<AIService::ToolCall> calls;
        QJsonArray keptTurn;
        QJsonArray keptResults;
        // For i from 0 to 8, i % 3 == 1 makes c1, c4 and c7 unoffered (c1 switchedOff, c4 and c7
        // unknown); the six kept calls take their name from parity, so c3 and c5 call weather and
        // c0, c2, c6 and c8 call time.
        for (int i = 0; i < 9; ++i) {
            const QString id = QStringLiteral("c%1").arg(i);
            if (i % 3 == 1) {
                calls.append(call(id, i == 1 ? "switchedOff" : "unknown"));
                // Unoffered calls add nothing to the expected turn or results.
                continue;
            }
            const QString name = i % 2 ? "weather" : "time";
            calls.append(call(id, name));
            keptTurn.append(toolUse(id, name));
            keptResults.append(toolResultJson(id, "r-" + id));
        }
        keptTurn.append(text("Looking"));
        // Each of the nine calls gets an echoed result in call order, the unoffered ones included;
        // only the six kept results may reach the body.
        QList<Message> nine{message(Role::user, "Hi"), assistantCalling(calls, "Looking")};
        for (const AIService::ToolCall &each : calls)
            nine.append(echoedResult(each, "r-" + each.id));
        nine << message(Role::assistant, "Done") << message(Role::user, "Next");
        QJsonArray resultsTurn;
        // Each kept result's lone block is taken out of its wrapping turn, so all six go in one
        // user turn, in call order.
        for (const QJsonValue &result : keptResults)
            resultsTurn.append(result["content"][0]);
        // The refusals follow the results in one text block, one line per name: c4 and c7 both
        // call "unknown", yet it appears once.
        resultsTurn.append(text("The tool \"switchedOff\" is not available.\n"
                                "The tool \"unknown\" is not available."));
        const QJsonArray nineSent{userText("Hi"), assistantJson(keptTurn), userJson(resultsTurn),
                                  assistantText("Done"), userText("Next")};
        QTest::newRow("6 offered and 3 unoffered calls in one turn") << nine << offered << nineSent;
        // The results come without their echoed call, so the code must match them by id: "b"
        // answers the call to "secret", so both go, and the refusal lands between "sun" and the
        // user's "Next".
        QTest::newRow("same turn, results without their echoed call")
            << QList<Message>{message(Role::user, "Hi"),
                              assistantCalling({call("a", "weather"), call("b", "secret")}),
                              toolResult("a", "sun"), toolResult("b", "hidden"),
                              message(Role::user, "Next")}
            << offered
            << QJsonArray{userText("Hi"), assistantJson({toolUse("a", "weather")}),
                          userJson({resultBlock("a", "sun"), refusedText("secret"), text("Next")})};

        const AIService::ToolCall search = call("s", "search");
        const AIService::ToolCall weather = call("w", "weather");
        // The search call was that turn's only content, so the whole assistant turn goes, and its
        // refusal joins "Find" in the first user turn.
        QTest::newRow("tool switched off after a turn that used it")
            << QList<Message>{message(Role::user, "Find"),     assistantCalling({search}),
                              echoedResult(search, "found"),   message(Role::assistant, "Here"),
                              message(Role::user, "Weather?"), assistantCalling({weather}),
                              echoedResult(weather, "rain")}
            << offered
            << QJsonArray{userJson({text("Find"), refusedText("search")}), assistantText("Here"),
                          userText("Weather?"), assistantJson({toolUse("w", "weather")}),
                          toolResultJson("w", "rain")};
        // Only the search half of the turn goes; the time call, its result and the turn's text
        // stay, and the refusal follows the kept result in the same user turn.
        QTest::newRow("earlier turn used a tool switched off since, beside an offered one")
            << QList<Message>{message(Role::user, "Plan"),
                              assistantCalling({search, call("t", "time")}, "Let me see"),
                              echoedResult(search, "found"),
                              echoedResult(call("t", "time"), "noon"),
                              message(Role::assistant, "Lunch"),
                              message(Role::user, "Weather?")}
            << offered
            << QJsonArray{userText("Plan"),
                          assistantJson({toolUse("t", "time"), text("Let me see")}),
                          userJson({resultBlock("t", "noon"), refusedText("search")}),
                          assistantText("Lunch"), userText("Weather?")};
        // A result whose id matches no call before it is dropped without any refusal text.
        QTest::newRow("result with no call before it")
            << QList<Message>{message(Role::user, "Hi"), message(Role::assistant, "Hello"),
                              toolResult("x", "stray"), message(Role::user, "Bye")}
            << offered << QJsonArray{userText("Hi"), assistantText("Hello"), userText("Bye")};
        // A result is kept only right after the turn that holds its call: the second "w" result,
        // which comes after the user's "And?", is dropped.
        QTest::newRow("result of an earlier turn's call")
            << QList<Message>{message(Role::user, "Hi"), assistantCalling({weather}),
                              toolResult("w", "rain"), message(Role::user, "And?"),
                              toolResult("w", "again")}
            << offered
            << QJsonArray{userText("Hi"), assistantJson({toolUse("w", "weather")}),
                          userJson({resultBlock("w", "rain"), text("And?")})};
        // A second result for a call already answered is dropped, so the call's result is sent
        // once.
        QTest::newRow("one call answered twice")
            << QList<Message>{message(Role::user, "Hi"), assistantCalling({weather}),
                              toolResult("w", "rain"), toolResult("w", "rain")}
            << offered
            << QJsonArray{userText("Hi"), assistantJson({toolUse("w", "weather")}),
                          toolResultJson("w", "rain")};
    }

    void everyResultFollowsItsCall() {
        QFETCH(QList<Message>, messages);
        QFETCH(QList<AIService::Tool>, tools);
        QFETCH(QJsonArray, expected);
        QCOMPARE(body(messages, tools).value("messages").toArray(), expected);
    }

    // The results of one turn go in one user turn; a call without text has only its tool_use
    // block.
    void resultsInOneUserTurn() {
        // The turn's text is "", which is treated like absent text here: only the three tool_use
        // blocks are sent, and the three results merge into one user turn.
        const QList<Message> messages{
            message(Role::user, "Hi"),
            assistantCalling({call("a", "t"), call("b", "t"), call("c", "t")}, ""),
            toolResult("a", "1"), toolResult("b", "2"), toolResult("c", "3")};
        QCOMPARE(
            body(messages, QList{tool("t")}).value("messages").toArray(),
            (QJsonArray{
                userText("Hi"),
                QJsonObject{{"role", "assistant"},
                            {"content",
                             QJsonArray{toolUse("a", "t"), toolUse("b", "t"), toolUse("c", "t")}}},
                userJson({resultBlock("a", "1"), resultBlock("b", "2"), resultBlock("c", "3")})}));
    }

    void toolUseInput_data() {
        QTest::addColumn<std::optional<QString>>("arguments");
        QTest::addColumn<QJsonObject>("input");
        QTest::newRow("strings") << std::optional<QString>(R"({"a":"x","b":"y"})")
                                 << QJsonObject{{"a", "x"}, {"b", "y"}};
        QTest::newRow("mixed members unchanged")
            << std::optional<QString>(R"({"n":3,"flag":true,"list":[1,"two"],"obj":{"k":null}})")
            << QJsonObject{{"n", 3},
                           {"flag", true},
                           {"list", QJsonArray{1, "two"}},
                           {"obj", QJsonObject{{"k", QJsonValue::Null}}}};
        // Arguments that parse to something other than an object, fail to parse, or are absent all
        // give an empty input object, not an error.
        QTest::newRow("array") << std::optional<QString>("[1,2]") << QJsonObject();
        QTest::newRow("not JSON") << std::optional<QString>("{broken") << QJsonObject();
        QTest::newRow("absent") << std::optional<QString>() << QJsonObject();
    }

    // The arguments go as the object they hold, whatever its member types.
    void toolUseInput() {
        QFETCH(std::optional<QString>, arguments);
        QFETCH(QJsonObject, input);
        // toolUseBlocks is called directly on a single call, so only the conversion of arguments
        // to a block is checked, with no request around it.
        const QList<ChatRequest::Message::Content> blocks =
            ChatRequest::Message::toolUseBlocks(QList{call("id", "f", arguments)});
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(blocks.first().toJson(), toolUse("id", "f", input));
    }

    // Attachments come before the text: images as base64 JPEG, files with a name and content
    // as text; others give nothing. The API refuses an empty text block: it goes when other
    // blocks stand, and stays only as the one block of a message that has nothing else.
    void userAttachments() {
        // Content "" with attachments: other blocks stand, so no empty text block is sent for it.
        Message user = message(Role::user, "");
        using Type = Message::Attachment::AttachmentType;
        // An image with data, a file with name and content, a file without content and an image
        // without data; only the first two make blocks.
        user.attachments = {{Type::image, QByteArray("\xff\xd8jpeg"), {}, {}},
                            {Type::file, {}, "notes.txt", "line one"},
                            {Type::file, {}, "empty.txt", std::nullopt},
                            {Type::image, std::nullopt, {}, {}}};
        // The expected data is the attachment's bytes passed through QByteArray::toBase64, with
        // media type image/jpeg.
        const QJsonObject image{
            {"type", "image"},
            {"source", QJsonObject{{"type", "base64"},
                                   {"media_type", "image/jpeg"},
                                   {"data", QString(QByteArray("\xff\xd8jpeg").toBase64())}}}};
        // The file becomes a text block that names it on its first line, with the content below;
        // it comes after the image and takes the place of the dropped empty text.
        QCOMPARE(body({user}).value("messages").toArray(),
                 (QJsonArray{QJsonObject{
                     {"role", "user"},
                     {"content", QJsonArray{image, text("Attached file notes.txt:\nline one")}}}}));
        // A picture alone sends the picture alone; with words, the words follow it.
        Message picture = message(Role::user, "");
        picture.attachments = {{Type::image, QByteArray("\xff\xd8jpeg"), {}, {}}};
        QCOMPARE(body({picture}).value("messages")[0]["content"].toArray(), QJsonArray{image});
        picture.content = QStringLiteral("What is this?");
        QCOMPARE(body({picture}).value("messages")[0]["content"].toArray(),
                 (QJsonArray{image, text("What is this?")}));
        // With no attachments, the empty text block is kept as the message's only block.
        QCOMPARE(body({message(Role::user, "")}).value("messages")[0]["content"].toArray(),
                 QJsonArray{text("")});
        // Absent content: the block is still there, without its "text" key.
        QCOMPARE(
            body({message(Role::user, std::nullopt)}).value("messages")[0]["content"].toArray(),
            (QJsonArray{QJsonObject{{"type", "text"}}}));
    }

    // A reply cut off before it said anything has no block to send: its turn is left out, and
    // the user turns on either side become one.
    void emptyAssistantTurnIsLeftOut() {
        // Neither the "" turn nor the absent one gives a block, so both go and "a" and "b" end up
        // as two text blocks in one user turn.
        const QJsonArray messages =
            body({message(Role::user, "a"), message(Role::assistant, ""),
                  message(Role::assistant, std::nullopt), message(Role::user, "b")})
                .value("messages")
                .toArray();
        QCOMPARE(messages, (QJsonArray{userJson({text("a"), text("b")})}));
    }

    // Calls of tools the request does not offer (a name the model made up, a tool switched off
    // since) go with their results, and the user turn after them says they were refused: the
    // request ends with a user turn, never with the assistant's text (which the API would take
    // for the start of the reply), and the roles alternate once turns between are left out.
    void refusedCallsAreTold_data() {
        QTest::addColumn<QList<Message>>("messages");
        QTest::addColumn<QJsonArray>("expected");
        const QList<AIService::Tool> offered{tool("weather")};
        const AIService::ToolCall madeUp = call("m", "madeUp");
        const AIService::ToolCall weather = call("w", "weather");
        const Message question = message(Role::user, "Q");
        // The result the engine keeps for a call it refused.
        const Message refusal =
            echoedResult(madeUp, "Error: this Tool Call is disabled by the user");
        // The text stays as an assistant turn and the refusal goes in a new user turn after it, so
        // the request ends with the user.
        QTest::newRow("last turn, text and an unoffered call")
            << QList<Message>{question, assistantCalling({madeUp}, "Let me look "), refusal}
            << QJsonArray{userText("Q"), assistantText("Let me look "),
                          userJson({refusedText("madeUp")})};
        // With its one call gone the assistant turn is empty and goes, so the refusal joins the
        // question's user turn.
        QTest::newRow("last turn, an unoffered call alone")
            << QList<Message>{question, assistantCalling({madeUp}), refusal}
            << QJsonArray{userJson({text("Q"), refusedText("madeUp")})};
        // The refusal is told even when no result for the call exists yet.
        QTest::newRow("last turn, result not yet there")
            << QList<Message>{question, assistantCalling({madeUp}, "Looking")}
            << QJsonArray{userText("Q"), assistantText("Looking"),
                          userJson({refusedText("madeUp")})};
        // Calls m and n both name madeUp and give one refusal line; the weather call and its
        // result stay.
        QTest::newRow("last turn, offered and unoffered calls")
            << QList<Message>{question, assistantCalling({weather, madeUp, call("n", "madeUp")}),
                              echoedResult(weather, "rain"), refusal}
            << QJsonArray{userText("Q"), assistantJson({toolUse("w", "weather")}),
                          userJson({resultBlock("w", "rain"), refusedText("madeUp")})};
        // Both refusals share one text block that comes before the user's next text in the same
        // user turn.
        QTest::newRow("two tools refused, then the user")
            << QList<Message>{question, assistantCalling({madeUp, call("o", "other")}, "Trying"),
                              refusal, message(Role::user, "Well?")}
            << QJsonArray{userText("Q"), assistantText("Trying"),
                          userJson({text("The tool \"madeUp\" is not available.\n"
                                         "The tool \"other\" is not available."),
                                    text("Well?")})};
        // Each round gives its own refusal block, and all join the question's turn, since no
        // assistant turn stays between them.
        QTest::newRow("rounds of a call alone, each refused")
            << QList<Message>{question, assistantCalling({madeUp}), refusal,
                              assistantCalling({call("m2", "madeUp")}),
                              echoedResult(call("m2", "madeUp"), "Error")}
            << QJsonArray{userJson({text("Q"), refusedText("madeUp"), refusedText("madeUp")})};
        // Once the stray result goes, the two assistant turns stand side by side and merge into
        // one, their text blocks in order.
        QTest::newRow("two assistant turns once a stray result between goes")
            << QList<Message>{question, message(Role::assistant, "One"), toolResult("x", "stray"),
                              message(Role::assistant, "Two"), message(Role::user, "Next")}
            << QJsonArray{userText("Q"), assistantJson({text("One"), text("Two")}),
                          userText("Next")};
        // The middle turn goes whole, and its refusal joins the user turn that holds the weather
        // result.
        QTest::newRow("a turn of unoffered calls alone, between two others")
            << QList<Message>{question,
                              assistantCalling({weather}, "One"),
                              echoedResult(weather, "rain"),
                              assistantCalling({madeUp}),
                              refusal,
                              message(Role::assistant, "Two")}
            << QJsonArray{userText("Q"), assistantJson({toolUse("w", "weather"), text("One")}),
                          userJson({resultBlock("w", "rain"), refusedText("madeUp")}),
                          assistantText("Two")};
    }

    void refusedCallsAreTold() {
        QFETCH(QList<Message>, messages);
        QFETCH(QJsonArray, expected);
        // Every row offers only the weather tool.
        const QJsonArray sent = body(messages, QList{tool("weather")}).value("messages").toArray();
        QCOMPARE(sent, expected);
        // Beyond the exact body, every row also checks that no two turns in a row have the same
        // role.
        for (qsizetype i = 1; i < sent.size(); ++i)
            QVERIFY(sent[i]["role"] != sent[i - 1]["role"]);
    }

    // Tools: an object schema, enumerations as texts, no element schema; none without parameters.
    void toolSchemas() {
        // The type given here as "whatever" is not sent: the expected schema type is "object".
        AIService::ToolFunctionParameters params{
            "whatever", QMap<QString, AIService::ToolFunctionProperty>{}, {"mode"}};
        (*params.properties)["mode"] = {
            "string", "how", QList<AnyValue>{"fast", qint64(2), true}, {}};
        (*params.properties)["files"] = {
            "array", "which", {}, QMap<QString, QString>{{"type", "string"}}};
        AIService::Tool search = tool("search");
        search.function.parameters = params;
        AIService::Tool bare = tool("bare");
        // Parameters with no property map still give an input_schema, with an empty required list
        // and empty properties.
        bare.function.parameters = AIService::ToolFunctionParameters{"object", std::nullopt, {}};
        // tool("now") has no parameters at all, so its entry is expected to have no input_schema
        // key.
        const QJsonArray tools = body({message(Role::user, "x")}, QList{search, bare, tool("now")})
                                     .value("tools")
                                     .toArray();
        QCOMPARE(
            tools,
            (QJsonArray{
                QJsonObject{
                    {"name", "search"},
                    {"description", "does search"},
                    {"input_schema",
                     QJsonObject{
                         {"type", "object"},
                         {"required", QJsonArray{"mode"}},
                         {"properties",
                          QJsonObject{{"mode", QJsonObject{{"type", "string"},
                                                           {"description", "how"},
                                                           {"enum", QJsonArray{"fast", "", ""}}}},
                                      {"files", QJsonObject{{"type", "array"},
                                                            {"description", "which"}}}}}}}},
                QJsonObject{{"name", "bare"},
                            {"description", "does bare"},
                            {"input_schema", QJsonObject{{"type", "object"},
                                                         {"required", QJsonArray()},
                                                         {"properties", QJsonObject()}}}},
                QJsonObject{{"name", "now"}, {"description", "does now"}}}));
    }

    void limitsAndOptions_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<std::optional<qint64>>("maxTokens");
        QTest::addColumn<qint64>("sent");
        QTest::newRow("given") << "claude-3-haiku-20240307" << std::optional<qint64>(77)
                               << qint64(77);
        // With no limit given, the expected value comes from the model name: 8192 for this one,
        // 4096 for the opus name and for a name it does not know.
        QTest::newRow("sonnet 3.5 default")
            << "claude-3-5-sonnet-20240620" << std::optional<qint64>() << qint64(8192);
        QTest::newRow("opus default")
            << "claude-3-opus-20240229" << std::optional<qint64>() << qint64(4096);
        QTest::newRow("unknown model default")
            << "claude-next" << std::optional<qint64>() << qint64(4096);
    }

    // The API requires an output limit: without one from the caller, the model's own.
    void limitsAndOptions() {
        QFETCH(QString, model);
        QFETCH(std::optional<qint64>, maxTokens);
        QFETCH(qint64, sent);
        const QJsonObject json =
            body({message(Role::user, "x")}, std::nullopt, maxTokens, 0.7f, model);
        QCOMPARE(json.value("max_tokens").toInteger(), sent);
        QCOMPARE(json.value("model").toString(), model);
        QCOMPARE(json.value("temperature").toDouble(), 0.7);
        QCOMPARE(json.value("stream"), QJsonValue(false));
        // With no temperature from the caller the key is left out, not sent as zero or null.
        QVERIFY(!body({message(Role::user, "x")}).contains("temperature"));
        // The stream flag passed to make() is written as given; body() always passes false, so
        // true is checked here through make() itself.
        QCOMPARE(ChatRequest::make(model, {message(Role::user, "x")}, {}, true, 1, {})
                     .toJson()
                     .value("stream"),
                 QJsonValue(true));
    }
};

// Runs the tests without a GUI application object; the .moc include supplies the meta-object code
// for the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(tst_AnthropicChatRequest)
#include "tst_AnthropicChatRequest.moc"
