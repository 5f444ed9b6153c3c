#include "support/AwaitTask.h"
#include "support/FakeEmbeddings.h"
#include "support/HeldPool.h"
#include "support/StdoutCapture.h"
#include "support/TestMain.h"
#include "support/WatchedFifo.h"

#include "core/chat/Chat.h"
#include "core/util/AppError.h"
#include "core/util/BackgroundPool.h"
#include "knowledge/DropFilesModel.h"
#include "tools/ReadFileV2.h"
#include "ui/kit/Buttons.h"
#include "ui/knowledge/ChatKnowledgeView.h"
#include "ui/knowledge/ChatKnowledgeWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QTemporaryDir>

// The knowledge window of a chat: files become documents with their chunks, rows show what is
// being read and what is stored, and stops, failures and a missing key leave nothing behind.
namespace {

QStringList chunkTexts(const ChatDocument &document) {
    QStringList texts;
    for (const auto &chunk : document.embeddings())
        texts.append(chunk.text);
    return texts;
}

QList<IconButton *> buttons(QWidget *view, const QString &name) {
    QList<IconButton *> found;
    for (IconButton *button : view->findChildren<IconButton *>())
        if (button->objectName() == name)
            found.append(button);
    return found;
}

} // namespace

class tst_ChatKnowledgeView : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write fixture");
        return path;
    }

    // A one-page PDF with two lines of text, or with none (a page like a scan's).
    QString writePdf(const QString &name, const QString &firstLine = "Quarterly report.") {
        const QString path = m_dir.filePath(name);
        QPdfWriter writer(path);
        QPainter painter(&writer);
        if (!firstLine.isEmpty()) {
            painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
            painter.drawText(QPointF(200, 400), firstLine);
            painter.drawText(QPointF(200, 800), QStringLiteral("Sales rose."));
        } else {
            painter.fillRect(QRectF(200, 400, 800, 400), Qt::gray);
        }
        painter.end();
        return path;
    }

    static std::shared_ptr<Chat> newChat() { return std::make_shared<Chat>(); }

private slots:
    void initTestCase() {
        TAVRIN_TEST_INIT();
        QVERIFY(m_dir.isValid());
    }

    void cleanup() {
        for (QWidget *window : QApplication::topLevelWidgets())
            delete window;
    }

    // A text file is cut at blanks, a CSV and a PDF at line feeds; rows show the files being read
    // in the order they came, then the documents newest first.
    void filesBecomeDocuments() {
        const QString text = write("notes.txt", "alpha beta");
        const QString csv = write("table.csv", "name,age\nann,3\n");
        const QString pdf = writePdf("Report.PDF");
        FakeEmbeddings fake;
        fake.state->delayMs = 20;
        auto chat = newChat();
        ChatKnowledgeView view(chat, fake.lookup());
        view.resize(480, 400);
        view.show();
        StdoutCapture capture;
        view.viewModel()->ingestPaths({text, csv, pdf});
        QCOMPARE(view.loadingRowNames(), (QStringList{"notes.txt", "table.csv", "Report.PDF"}));
        QCOMPARE(buttons(&view, "stopButton").size(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(view.loadingRowNames().isEmpty(), 10000);
        QCOMPARE(view.documentRowNames(), (QStringList{"Report.PDF", "table.csv", "notes.txt"}));
        QCOMPARE(buttons(&view, "deleteButton").size(), 3);
        QVERIFY(!view.viewModel()->errorMessage());

        const auto documents = chat->documents();
        QCOMPARE(documents.size(), 3);
        QCOMPARE(documents[0]->path(), text);
        QCOMPARE(chunkTexts(*documents[0]), QStringList{"alpha beta"});
        QCOMPARE(chunkTexts(*documents[1]), QStringList{"name,age\nann,3\n"});
        const QString pdfText = chunkTexts(*documents[2]).join(QString());
        QVERIFY2(pdfText.contains(QLatin1String("Quarterly report.")), qPrintable(pdfText));
        for (const auto &document : documents)
            for (const auto &chunk : document->embeddings())
                QCOMPARE(chunk.vector, (QList<double>{1.0, 0.0}));
    }

    // The separator comes from what follows the last dot of the whole path, in any case: line
    // feeds for PDF and CSV, blanks for everything else. Where a chunk ends shows which: the
    // text is a long line, a short one and a long word.
    void separatorByExtension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("chunks");
        const QString a(2000, QLatin1Char('a')), b(500, QLatin1Char('b')),
            c(1000, QLatin1Char('c'));
        const QByteArray text = (a + "\n" + b + " " + c).toUtf8();
        const QStringList byLines{a, b + " " + c}, byBlanks{a + "\n" + b, c};
        QTest::newRow("csv in capitals") << "lines.CSV" << text << byLines;
        QTest::newRow("tsv") << "table.tsv" << text << byBlanks;
        QTest::newRow("no extension") << "notes" << text << byBlanks;
        QTest::newRow("dot in a folder name") << "folder.csv/notes" << text << byBlanks;
    }

    void separatorByExtension() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, chunks);
        QVERIFY(QDir(m_dir.path()).mkpath(QFileInfo(m_dir.filePath(name)).path()));
        const QString path = write(name, bytes);
        FakeEmbeddings fake;
        StdoutCapture capture;
        const std::optional<ChatKnowledgeViewModel::EmbeddedFile> embedded =
            awaitTask(ChatKnowledgeViewModel::generateEmbeddings(path, fake.lookup(), {},
                                                                 Cancellation::none()));
        QVERIFY(embedded);
        QStringList texts;
        for (const auto &entry : embedded->table.entries())
            texts.append(entry.text);
        QCOMPARE(texts, chunks);
    }

    // A file added to a chat reads back through read_file as its text, every separator in place
    // wherever the chunks were cut: at blanks, at line feeds, inside a part longer than a chunk,
    // and at runs of separators that the chunks leave out.
    void aDocumentReadsBackAsItsFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QString words, lines, rows, longRow, longWord;
        for (int i = 0; i < 1200; ++i)
            words += (i ? QStringLiteral(" word") : QStringLiteral("word")) + QString::number(i);
        for (int i = 0; i < 300; ++i)
            lines += QStringLiteral("Line %1 ends here.\n").arg(i);
        for (int i = 0; i < 300; ++i)
            rows += QStringLiteral("%1,name %1,\"a note\"\r\n%2").arg(i).arg(i % 50 ? "" : "\n\n");
        for (int i = 0; i < 700; ++i)
            longRow += QStringLiteral("cell%1  ").arg(i);
        longWord =
            QStringLiteral("start ") + QString(7000, QLatin1Char('x')) + QStringLiteral(" end\n");
        QTest::newRow("1,200 words") << "words.txt" << words;
        QTest::newRow("lines") << "lines.txt" << lines;
        QTest::newRow("CSV with blank lines") << "rows.csv"
                                              << "\n" + rows;
        QTest::newRow("CSV row longer than a chunk")
            << "long.csv" << QStringLiteral("id,cells\n1,") + longRow + QStringLiteral("\n2,b\n");
        QTest::newRow("word longer than a chunk") << "long.txt" << longWord;
        QTest::newRow("runs of blanks")
            << "blanks.txt"
            << QString(2990, QLatin1Char('a')) + QStringLiteral("     \t ") +
                   QString(2990, QLatin1Char('b')) + QStringLiteral("  \u00e9\U0001F600 c  ");
    }

    void aDocumentReadsBackAsItsFile() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        const QString path = write(name, text.toUtf8());
        FakeEmbeddings fake;
        Chat::Config config = Chat::Config::defaultConfig();
        config.chat.model = QStringLiteral("gpt-4o");
        config.chat.contextWindow = 0; // the model's own
        auto chat = std::make_shared<Chat>(std::nullopt, config);
        ChatKnowledgeViewModel model(chat, fake.lookup());
        StdoutCapture capture;
        model.ingestPaths({path});
        QTRY_VERIFY_WITH_TIMEOUT(model.loadingFiles().isEmpty(), 10000);
        QVERIFY(!model.errorMessage());
        QCOMPARE(chat->documents().size(), 1);
        QVERIFY(fake.state->requests > 1); // the text was cut

        GPTToolFunction::ReadFileV2 tool;
        const QString arguments = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"file_name", path}, {"source", "knowledgeContextFiles"}})
                .toJson());
        const GPTToolFunction::Result result = awaitTask(
            tool.execute(arguments, ToolContext(chat, Cancellation::none(), nullptr, nullptr)));
        QCOMPARE(result.content, text);
    }

    void withoutKeyNothingIsStored() {
        FakeEmbeddings fake;
        fake.state->available = false;
        auto chat = newChat();
        ChatKnowledgeView view(chat, fake.lookup());
        view.show();
        view.viewModel()->ingestPaths({write("a.txt", "words")});
        QCOMPARE(view.viewModel()->errorMessage().value_or(QString()),
                 "Working with knowledge files requires OpenAI API key.");
        QVERIFY(view.loadingRowNames().isEmpty());
        QVERIFY(view.errorAlert());
        QCOMPARE(view.errorAlert()->text(),
                 "Working with knowledge files requires OpenAI API key.");
        QCOMPARE(view.errorAlert()->windowTitle(), "Error");
        QVERIFY(chat->documents().isEmpty());
        QCOMPARE(fake.state->requests, 0);
        view.errorAlert()->accept();
        QVERIFY(!view.viewModel()->errorMessage());
    }

    // The stop button ends the batch of its row: its other files are not read either, nothing
    // is stored and nothing is reported.
    void stopEndsTheBatchQuietly() {
        FakeEmbeddings fake;
        fake.state->delayMs = 5000;
        auto chat = newChat();
        ChatKnowledgeView view(chat, fake.lookup());
        view.show();
        StdoutCapture capture;
        view.viewModel()->ingestPaths({write("one.txt", "one"), write("two.txt", "two")});
        QTRY_COMPARE(fake.state->inFlight, 1);
        buttons(&view, "stopButton").first()->click();
        QCOMPARE(view.loadingRowNames(), QStringList{"two.txt"});
        QTRY_VERIFY(view.loadingRowNames().isEmpty());
        QTRY_COMPARE(fake.state->inFlight, 0);
        QTest::qWait(50);
        QVERIFY(chat->documents().isEmpty());
        QVERIFY(!view.viewModel()->errorMessage());
        QVERIFY(!fake.state->texts.isEmpty() && !fake.state->texts.contains("two"));
    }

    // A temporary chat that everything else let go of takes its files along: the one being read
    // is never sent, the one with the embeddings service is called back, and the rest of the
    // batch is not read. The pane, which holds no chat, ends up with no rows.
    void aTemporaryChatLetGoSendsNothingMore_data() {
        QTest::addColumn<bool>("reading");
        QTest::newRow("while the first file is read") << true;
        QTest::newRow("while its text is being embedded") << false;
    }
    void aTemporaryChatLetGoSendsNothingMore() {
        QFETCH(bool, reading);
        FakeEmbeddings fake;
        fake.state->delayMs = 5000;
        auto chat = newChat();
        const std::weak_ptr<Chat> released = chat;
        ChatKnowledgeView view(chat, fake.lookup());
        StdoutCapture capture;
        auto pool = reading ? std::make_unique<HeldPool>(BackgroundPool::instance()) : nullptr;
        QVERIFY(!pool || pool->isHeld());
        view.viewModel()->ingestPaths({write("one.txt", "one"), write("two.txt", "two")});
        if (!reading)
            QTRY_COMPARE(fake.state->inFlight, 1);
        chat.reset();
        QVERIFY(released.expired());
        if (pool)
            pool->release();
        QTRY_VERIFY(view.viewModel()->loadingFiles().isEmpty());
        QTRY_COMPARE(fake.state->inFlight, 0);
        QTest::qWait(50);
        QCOMPARE(fake.state->requests, reading ? 0 : 1);
        QVERIFY(!fake.state->texts.contains("two"));
        QVERIFY(view.loadingRowNames().isEmpty());
        QVERIFY(!view.viewModel()->errorMessage());
    }

    // A file whose chunks cannot be embedded leaves no row and no document: the alert names it
    // and says it may be added again, and the batch goes on. Added again, it is read anew.
    void failedFileIsNamedAndCanBeAddedAgain() {
        FakeEmbeddings fake;
        bool failing = true;
        fake.state->vectorFor = [&failing](const QString &text) -> QList<double> {
            if (failing && text.contains(QLatin1String("bad")))
                throw AppError(QStringLiteral("Incorrect API key provided"));
            return {1.0};
        };
        FakePauses pauses;
        auto chat = newChat();
        ChatKnowledgeViewModel model(chat, fake.lookup(), pauses.sleeper());
        QSignalSpy errors(&model, &ChatKnowledgeViewModel::errorMessageChanged);
        StdoutCapture capture;
        const QString bad = write("bad.txt", "bad");
        model.ingestPaths({bad, write("good.txt", "good")});
        QTRY_VERIFY(model.loadingFiles().isEmpty());
        QCOMPARE(errors.size(), 1);
        QCOMPARE(model.errorMessage().value_or(QString()),
                 "\"bad.txt\" was not added: Incorrect API key provided. Add it again to retry.");
        QCOMPARE(chat->documents().size(), 1);
        QCOMPARE(chat->documents()[0]->path(), m_dir.filePath("good.txt"));

        model.clearErrorMessage();
        failing = false;
        model.ingestPaths({bad});
        QTRY_COMPARE(chat->documents().size(), 2);
        QCOMPARE(chat->documents()[1]->path(), bad);
        QVERIFY(!model.errorMessage());

        // An unreadable file is named the same way.
        model.ingestPaths({m_dir.filePath("missing.txt")});
        QTRY_VERIFY(model.loadingFiles().isEmpty());
        QVERIFY(model.errorMessage() &&
                model.errorMessage()->startsWith("\"missing.txt\" was not added: "));
    }

    // Offline every file of a batch fails: while the alert is up each failure adds its line, so
    // no file goes unnamed, and each is left out of the list.
    void everyFailedFileIsNamed() {
        FakeEmbeddings fake;
        fake.state->vectorFor = [](const QString &) -> QList<double> {
            throw AppError(QStringLiteral("Network unreachable"));
        };
        FakePauses pauses;
        auto chat = newChat();
        ChatKnowledgeViewModel model(chat, fake.lookup(), pauses.sleeper());
        StdoutCapture capture;
        model.ingestPaths({write("first.txt", "one"), write("second.csv", "a,b\n1,2")});
        QTRY_VERIFY(model.loadingFiles().isEmpty());
        QCOMPARE(model.errorMessage().value_or(QString()),
                 "\"first.txt\" was not added: Network unreachable. Add it again to retry.\n"
                 "\"second.csv\" was not added: Network unreachable. Add it again to retry.");
        QVERIFY(chat->documents().isEmpty());
        model.clearErrorMessage();
        QVERIFY(!model.errorMessage());
    }

    // A file that gives no text is not added and costs no request: the alert names it and
    // says why. Files that give text in the same batch are added.
    void fileWithoutTextIsNotAdded_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        const QString fixtures = QStringLiteral(TAVRIN_TEST_DATA "/knowledge/");
        QTest::newRow("empty pdf") << fixtures + "empty.pdf"
                                   << "\"empty.pdf\" was not added: the file is empty.";
        QTest::newRow("corrupt pdf")
            << fixtures + "corrupt.pdf"
            << "\"corrupt.pdf\" was not added: no text could be read from it.";
        QTest::newRow("pdf without a text layer")
            << writePdf("scan.pdf", QString())
            << "\"scan.pdf\" was not added: no text could be read from it.";
        QTest::newRow("empty text file")
            << write("empty.txt", "") << "\"empty.txt\" was not added: the file is empty.";
        QTest::newRow("blanks only")
            << write("blank.csv", " \n\t\r\n ") << "\"blank.csv\" was not added: it holds no text.";
        QTest::newRow("binary") << write("data.txt", QByteArray("\x00\x01\x02", 3))
                                << "\"data.txt\" was not added: The file \"" +
                                       m_dir.filePath("data.txt") +
                                       "\" couldn't be opened because the text encoding of its "
                                       "contents can't be determined.";
    }

    void fileWithoutTextIsNotAdded() {
        QFETCH(QString, path);
        QFETCH(QString, line);
        QVERIFY(QFileInfo::exists(path));
        FakeEmbeddings fake;
        auto chat = newChat();
        ChatKnowledgeView view(chat, fake.lookup());
        view.show();
        StdoutCapture capture;
        view.viewModel()->ingestPaths({path, write("kept.txt", "kept words")});
        QTRY_VERIFY(view.loadingRowNames().isEmpty());
        QCOMPARE(view.documentRowNames(), QStringList{"kept.txt"});
        QCOMPARE(fake.state->texts, QStringList{"kept words"});
        QVERIFY(view.errorAlert());
        QCOMPARE(view.errorAlert()->text(), line);
        QCOMPARE(view.errorAlert()->textFormat(), Qt::PlainText);
    }

    // A FIFO among the files is refused unopened: read, it would hold a thread of the pool (and
    // the stop, and the quit) until something wrote into it. The other files go on.
    void aFifoIsNotAddedAndNeverOpened() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pipe.txt"));
        const WatchedFifo fifo(path);
        QVERIFY(fifo.isMade());
        FakeEmbeddings fake;
        auto chat = newChat();
        ChatKnowledgeView view(chat, fake.lookup());
        view.show();
        StdoutCapture capture;
        view.viewModel()->ingestPaths({path, write("after.txt", "after words")});
        QTRY_VERIFY(view.loadingRowNames().isEmpty());
        QCOMPARE(view.documentRowNames(), QStringList{"after.txt"});
        QVERIFY(view.errorAlert());
        QCOMPARE(view.errorAlert()->text(), "\"pipe.txt\" was not added: Unsupported file type.");
        QVERIFY2(!fifo.wasOpened(), "the FIFO was opened for reading");
    }

    void aFileIsIngestedOnce() {
        FakeEmbeddings fake;
        fake.state->delayMs = 50;
        auto chat = newChat();
        ChatKnowledgeViewModel model(chat, fake.lookup());
        const QString path = write("once.txt", "once");
        StdoutCapture capture;
        model.ingestPaths({path, path});
        model.ingestPaths({path});
        QCOMPARE(model.loadingFiles(), QStringList{path});
        QTRY_VERIFY(model.loadingFiles().isEmpty());
        model.ingestPaths({path}); // already a document
        QVERIFY(model.loadingFiles().isEmpty());
        QCOMPARE(chat->documents().size(), 1);
        QCOMPARE(fake.state->requests, 1);
    }

    void deleteRemovesTheDocumentOnly() {
        auto chat = newChat();
        auto kept = std::make_shared<ChatDocument>(QStringLiteral("/k/kept.txt"),
                                                   QList<ChatDocument::Embedding>{});
        auto gone = std::make_shared<ChatDocument>(QStringLiteral("/k/gone.txt"),
                                                   QList<ChatDocument::Embedding>{});
        chat->setDocuments({kept, gone});
        FakeEmbeddings fake;
        ChatKnowledgeView view(chat, fake.lookup());
        view.show();
        QCOMPARE(view.documentRowNames(), (QStringList{"gone.txt", "kept.txt"}));
        buttons(&view, "deleteButton").first()->click();
        QCOMPARE(chat->documents(), Chat::DocumentList{kept});
        QCOMPARE(view.documentRowNames(), QStringList{"kept.txt"});
    }

    // Rows are made anew on every change. The keyboard on a row's button stays on that button of
    // its row made anew; a row deleted from the keyboard leaves it on "Add files", not nowhere,
    // and not on another row's delete button, where the next Space would delete another file.
    void theKeyboardStaysOnItsRowOrGoesToAdd_data() {
        QTest::addColumn<bool>("ownRowDeleted");
        QTest::newRow("its row deleted by Space") << true;
        QTest::newRow("another row deleted") << false;
    }
    void theKeyboardStaysOnItsRowOrGoesToAdd() {
        QFETCH(bool, ownRowDeleted);
        auto chat = newChat();
        Chat::DocumentList documents;
        for (const char *name : {"/k/a.txt", "/k/b.txt", "/k/c.txt"})
            documents.append(std::make_shared<ChatDocument>(QString::fromLatin1(name),
                                                            QList<ChatDocument::Embedding>{}));
        chat->setDocuments(documents);
        FakeEmbeddings fake;
        ChatKnowledgeView view(chat, fake.lookup());
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        const auto deleteButtonOf = [&view](const QString &name) -> QWidget * {
            const qsizetype row = view.documentRowNames().indexOf(name);
            return row < 0 ? nullptr : buttons(&view, "deleteButton").value(row);
        };
        QWidget *focused = deleteButtonOf(QStringLiteral("b.txt"));
        QVERIFY(focused);
        focused->setFocus(Qt::TabFocusReason);
        if (ownRowDeleted) {
            QTest::keyClick(focused, Qt::Key_Space);
            QCOMPARE(view.documentRowNames().size(), 2);
            QVERIFY(!view.documentRowNames().contains(QStringLiteral("b.txt")));
            QCOMPARE(QApplication::focusWidget(),
                     static_cast<QWidget *>(buttons(&view, "addButton").value(0)));
        } else {
            chat->setDocuments({documents[0], documents[1]});
            QCOMPARE(view.documentRowNames().size(), 2);
            QCOMPARE(QApplication::focusWidget(), deleteButtonOf(QStringLiteral("b.txt")));
        }
    }

    void dragShowsTheOverlay_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::newRow("document") << "a.txt"
                                  << "Drop Documents";
        QTest::newRow("unsupported") << "a.exe"
                                     << "Unsupported Documents";
    }

    void dragShowsTheOverlay() {
        QFETCH(QString, file);
        QFETCH(QString, title);
        FakeEmbeddings fake;
        ChatKnowledgeView view(newChat(), fake.lookup());
        view.resize(400, 300);
        view.show();
        QVERIFY(!view.dropOverlay()->isVisible());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(m_dir.filePath(file))});
        view.dropFilesModel()->dropEntered(data);
        QVERIFY(view.dropOverlay()->isVisible());
        QStringList texts;
        for (QLabel *label : view.dropOverlay()->findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY2(texts.contains(title), qPrintable(texts.join('|')));
        view.dropFilesModel()->dropExited();
        QVERIFY(!view.dropOverlay()->isVisible());
    }

    void droppedFilesAreIngested() {
        FakeEmbeddings fake;
        auto chat = newChat();
        ChatKnowledgeView view(chat, fake.lookup());
        view.show();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(write("dropped.txt", "dropped words"))});
        StdoutCapture capture;
        view.dropFilesModel()->performDrop(data);
        QVERIFY(view.dropFilesModel()->attachments().isEmpty());
        QTRY_COMPARE(chat->documents().size(), 1);
        QCOMPARE(view.documentRowNames(), QStringList{"dropped.txt"});
    }

    void windowFollowsTheChat() {
        FakeEmbeddings fake;
        ChatKnowledgeWindow window(fake.lookup());
        QCOMPARE(window.windowTitle(), "Chat Knowledge");
        QVERIFY(!window.pane());
        QCOMPARE(window.placeholder()->text(), "No Knowledge Yet.\nDrop Files To Add");
        auto chat = newChat();
        window.setChat(chat);
        QVERIFY(window.pane());
        QCOMPARE(window.pane()->viewModel()->chat(), chat);
        QStringList shown;
        for (const QLabel *label : window.pane()->findChildren<QLabel *>())
            shown.append(label->text());
        QVERIFY2(shown.contains("Add text files, PDFs and CSVs to expand assistant knowledge."),
                 qPrintable(shown.join(" | ")));
        QVERIFY(!window.placeholder());
        window.setChat(nullptr);
        QVERIFY(!window.pane());
        QVERIFY(window.placeholder());
    }

    // Going to another chat while files are being read keeps their pane: coming back shows their
    // rows and takes none of them twice; a pane whose files finished while away goes away.
    void windowKeepsAPaneWithFilesInFlight() {
        FakeEmbeddings fake;
        fake.state->delayMs = 300;
        ChatKnowledgeWindow window(fake.lookup());
        window.show();
        auto first = newChat(), second = newChat();
        const QString path = write("slow.txt", "slow words");
        StdoutCapture capture;
        window.setChat(first);
        const QPointer<ChatKnowledgeView> working = window.pane();
        working->viewModel()->ingestPaths({path});
        window.setChat(second);
        QVERIFY(window.pane() != working);
        QVERIFY(working && !working->isVisible());
        window.setChat(first);
        QCOMPARE(window.pane(), working.data());
        QVERIFY(working->isVisible());
        QCOMPARE(working->loadingRowNames(), QStringList{"slow.txt"});
        working->viewModel()->ingestPaths({path});
        QCOMPARE(working->viewModel()->loadingFiles(), QStringList{path});

        window.setChat(second);
        QTRY_VERIFY_WITH_TIMEOUT(!working, 5000);
        QCOMPARE(first->documents().size(), 1);
        QCOMPARE(fake.state->requests, 1);
        window.setChat(first);
        QCOMPARE(window.pane()->documentRowNames(), QStringList{"slow.txt"});
        QVERIFY(window.pane()->loadingRowNames().isEmpty());
    }
};

QTEST_MAIN(tst_ChatKnowledgeView)
#include "tst_ChatKnowledgeView.moc"
