/*
 * Runs DavCollectionCreateJob against a scripted HTTP server and checks both the requests it sends
 * and the state it ends in. Each test first scripts the server's answers, then runs the job to its
 * end with runJob(), and last compares the job's error fields and collection with the requests the
 * server recorded. A creation answered with 201 is followed by a PROPFIND that reads the new
 * collection back, so those tests script two answers or more; a refused creation must stop after
 * one request. The data tables hold the mapping from collection properties to request bodies, and
 * from server answers to error codes and texts.
 */
#include "davcollectioncreatejob.h"

#include "domcompare.h"
#include "jobtestsupport.h"
#include "scriptedhttpserver.h"
#include "xmlcanonical.h"

#include <QPointer>
#include <QTest>

using namespace Velmor;

// QFETCH and addColumn() carry values through QVariant, which needs the flags type known to the
// meta-type system. The macro specialises a Qt template, so it has to stand at global scope and
// not inside a namespace.
Q_DECLARE_METATYPE(Velmor::DavCollection::ContentTypes)

namespace
{
// Start of the text for a general failure. The rows append " (409)." or " (507)." after the
// newline, so the status code stands on the second line.
const QString createFailedText =
    QStringLiteral("There was a problem with the request. The collection has not been created on the server.\n");
// Stands alone when no reason could be read from the answer. Otherwise moreInformation and the
// reason follow it.
const QString refusedText = QStringLiteral("The server refused to create the collection.");
const QString moreInformation = QStringLiteral("\nThe server returned more information:\n");

// What a server reports of the new calendar at /cal/work/ (Depth 0).
const QByteArray calendarAnswer =
    "<multistatus xmlns='DAV:' xmlns:C='urn:ietf:params:xml:ns:caldav' xmlns:A='http://apple.com/ns/ical/'"
    " xmlns:S='http://calendarserver.org/ns/'>"
    "<response><href>/cal/work/</href><propstat><prop>"
    "<resourcetype><collection/><C:calendar/></resourcetype>"
    "<displayname>Work (server)</displayname><A:calendar-color>#00FF0080</A:calendar-color><S:getctag>c1</S:getctag>"
    "<C:supported-calendar-component-set><C:comp name='VTODO'/></C:supported-calendar-component-set>"
    "</prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
} // namespace

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name plus
// _data, which supplies its rows. Renaming one of a pair without the other breaks that link. Each
// test builds its own server, so no recorded request leaks from one test into the next.
class tst_DavCollectionCreateJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One row holds the collection to create and the request it must lead to. An empty colour
    // means that setColor() is not called, and an empty expected body means that the request must
    // have no body at all, not an empty document.
    void requestBody_data()
    {
        QTest::addColumn<Protocol>("protocol");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("color");
        QTest::addColumn<DavCollection::ContentTypes>("contentTypes");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("expected");

        // Covers escaping and the colour format. The ampersand and the opening angle bracket must
        // arrive escaped, while a closing bracket may stay as it is in XML text. The colour
        // #3366cc has no alpha, so it goes out as #3366CCFF with a full alpha at the end.
        QTest::newRow("caldav-everything")
            << CalDav << QStringLiteral("Work & play") << QStringLiteral("#3366cc")
            << DavCollection::ContentTypes(DavCollection::Events | DavCollection::Todos) << QStringLiteral("Team <dates>")
            << QByteArray("MKCALENDAR")
            << QByteArray("<C:mkcalendar xmlns:D='DAV:' xmlns:C='urn:ietf:params:xml:ns:caldav'><D:set><D:prop>"
                          "<D:displayname>Work &amp; play</D:displayname>"
                          "<C:calendar-description>Team &lt;dates></C:calendar-description>"
                          "<C:supported-calendar-component-set><C:comp name='VEVENT'/><C:comp name='VTODO'/>"
                          "</C:supported-calendar-component-set>"
                          "<calendar-color xmlns='http://apple.com/ns/ical/'>#3366CCFF</calendar-color>"
                          "</D:prop></D:set></C:mkcalendar>");
        // Display name, colour and description are empty and leave no element behind. The
        // component set is the one property left, with one comp element for each flag.
        QTest::newRow("caldav-journal-and-free-busy")
            << CalDav << QString() << QString() << DavCollection::ContentTypes(DavCollection::Journal | DavCollection::FreeBusy)
            << QString() << QByteArray("MKCALENDAR")
            << QByteArray("<C:mkcalendar xmlns:D='DAV:' xmlns:C='urn:ietf:params:xml:ns:caldav'><D:set><D:prop>"
                          "<C:supported-calendar-component-set><C:comp name='VJOURNAL'/><C:comp name='VFREEBUSY'/>"
                          "</C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>");
        // With nothing to set, MKCALENDAR needs no body, because the method alone already says
        // that a calendar is wanted.
        QTest::newRow("caldav-nothing-no-body") << CalDav << QString() << QString() << DavCollection::ContentTypes() << QString()
                                                << QByteArray("MKCALENDAR") << QByteArray();
        // MKCOL alone makes a plain collection, so the address book is asked for through
        // resourcetype. The colour given here does not appear in the body, and the Contacts flag
        // adds no element of its own.
        QTest::newRow("carddav-extended-mkcol")
            << CardDav << QStringLiteral("Friends") << QStringLiteral("#ff0000") << DavCollection::ContentTypes(DavCollection::Contacts)
            << QStringLiteral("Everyone I know") << QByteArray("MKCOL")
            << QByteArray("<D:mkcol xmlns:D='DAV:' xmlns:R='urn:ietf:params:xml:ns:carddav'><D:set><D:prop>"
                          "<D:resourcetype><D:collection/><R:addressbook/></D:resourcetype>"
                          "<D:displayname>Friends</D:displayname>"
                          "<R:addressbook-description>Everyone I know</R:addressbook-description>"
                          "</D:prop></D:set></D:mkcol>");
        // Unlike the empty MKCALENDAR, this request keeps its body when nothing else is set:
        // without the resourcetype the server would make an ordinary collection.
        QTest::newRow("carddav-type-only")
            << CardDav << QString() << QString() << DavCollection::ContentTypes() << QString() << QByteArray("MKCOL")
            << QByteArray("<D:mkcol xmlns:D='DAV:' xmlns:R='urn:ietf:params:xml:ns:carddav'><D:set><D:prop>"
                          "<D:resourcetype><D:collection/><R:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>");
        QTest::newRow("groupdav-first-type-wins")
            << GroupDav << QStringLiteral("Tasks") << QString() << DavCollection::ContentTypes(DavCollection::Todos | DavCollection::Contacts)
            << QStringLiteral("not sent") << QByteArray("MKCOL")
            << QByteArray("<D:mkcol xmlns:D='DAV:' xmlns:G='http://groupdav.org/'><D:set><D:prop>"
                          "<D:resourcetype><D:collection/><G:vtodo-collection/></D:resourcetype>"
                          "<D:displayname>Tasks</D:displayname></D:prop></D:set></D:mkcol>");
        // With no content type there is no GroupDAV type to name, so resourcetype holds the bare
        // collection element.
        QTest::newRow("groupdav-plain-collection")
            << GroupDav << QString() << QString() << DavCollection::ContentTypes() << QString() << QByteArray("MKCOL")
            << QByteArray("<D:mkcol xmlns:D='DAV:'><D:set><D:prop><D:resourcetype><D:collection/></D:resourcetype>"
                          "</D:prop></D:set></D:mkcol>");
    }

    // Sends one row's collection and inspects the first request. The outcome of the read-back is
    // of no interest here, but it still has to be scripted because the job asks for it after the
    // 201.
    void requestBody()
    {
        QFETCH(Protocol, protocol);
        QFETCH(QString, displayName);
        QFETCH(QString, color);
        QFETCH(DavCollection::ContentTypes, contentTypes);
        QFETCH(QString, description);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, expected);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect(method, QStringLiteral("/home/new/"), ScriptedHttpServer::status(201));
        // The read-back finds nothing, and the job must still end with error 0: the 201 has
        // already settled that the collection exists.
        server.expect("PROPFIND", QStringLiteral("/home/new/"), ScriptedHttpServer::status(404));

        DavCollection collection(DavUrl(server.url(QStringLiteral("/home/new/")), protocol), displayName, contentTypes);
        // An empty string would give an invalid QColor. Skipping the call leaves the collection as
        // one whose colour was not set.
        if (!color.isEmpty()) {
            collection.setColor(QColor(color));
        }
        // QPointer turns null when the job is destroyed, so the QVERIFY(job) after the run stops
        // the test before it reads from a dead object. The other tests use the same pattern.
        QPointer<DavCollectionCreateJob> job = new DavCollectionCreateJob(collection);
        job->setDescription(description);
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);

        // This also proves that the PROPFIND was sent, since it is the second expectation.
        QVERIFY(server.allExpectationsMet());
        // Index 0 is the creation; the read-back comes after it.
        const ScriptedHttpServer::Request request = server.requests().at(0);
        QCOMPARE(request.method, method);
        QVERIFY(!request.hasHeader("Depth"));
        // Without a body the Content-Type must be absent too, as there is nothing for it to
        // describe.
        if (expected.isEmpty()) {
            QVERIFY(request.body.isEmpty());
            QVERIFY(!request.hasHeader("Content-Type"));
        } else {
            QCOMPARE(request.header("Content-Type"), QByteArray("application/xml; charset=utf-8"));
            // Both sides go through canonicalXml(), so the expected text in the table need not
            // match the job's output byte for byte.
            QCOMPARE(canonicalXml(request.body), canonicalXml(expected));
            // The prefixes are judged in a second step, on the document as it was sent. An empty
            // string means that no problem was found.
            QCOMPARE(prefixProblem(parseXml(QString::fromUtf8(request.body)).documentElement()), QString());
        }
    }

    // Follows a creation through a redirect, authentication and the read-back. The answer differs
    // from the request on purpose: "Work" is asked for and "Work (server)" is reported, so the
    // checks below can tell the server's values from the requested ones.
    void createdCollectionReadBack()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.requireBasicAuth(QStringLiteral("alice"), QStringLiteral("secret"));
        // The server adds the trailing slash of a collection (RFC 4918 §5.2).
        server.expect("MKCALENDAR", QStringLiteral("/cal/work"),
                      ScriptedHttpServer::status(301).header("Location", server.url(QStringLiteral("/cal/work/")).toEncoded()));
        // After the 301 the job must repeat the same method at the new address. A redirect
        // followed with GET would not meet this expectation.
        server.expect("MKCALENDAR", QStringLiteral("/cal/work/"), ScriptedHttpServer::status(201));
        server.expect("PROPFIND", QStringLiteral("/cal/work/"), ScriptedHttpServer::multistatus(calendarAnswer));

        // The user and password travel inside the URL, and this URL lacks the trailing slash,
        // which sets off the redirect.
        const QUrl url = withCredentials(server.url(QStringLiteral("/cal/work")), QStringLiteral("alice"), QStringLiteral("secret"));
        DavCollection requested(DavUrl(url, CalDav), QStringLiteral("Work"), DavCollection::Todos);
        QPointer<DavCollectionCreateJob> job = new DavCollectionCreateJob(requested);
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);

        // From here on the values must be those of calendarAnswer, not those of the requested
        // collection.
        const DavCollection created = job->collection();
        // The URL must be the redirected one with its slash, and it must still hold the
        // credentials. The href in the answer is a bare path, so host, port, user and password
        // have to come from elsewhere, and later requests to the collection depend on them.
        QCOMPARE(created.url().url(),
                 withCredentials(server.url(QStringLiteral("/cal/work/")), QStringLiteral("alice"), QStringLiteral("secret")));
        QCOMPARE(created.url().protocol(), CalDav);
        QCOMPARE(created.displayName(), QStringLiteral("Work (server)"));
        QCOMPARE(created.CTag(), QStringLiteral("c1"));
        // The server's #00FF0080 is read as red, green, blue, alpha: 00 is 0, FF is 255, 00 is 0
        // and 80 is 128. QColor's own parser takes eight digits as alpha first, which would turn
        // the same string into red 255, blue 128 and alpha 0.
        QCOMPARE(created.color(), QColor(0, 255, 0, 128));
        // Derived from the VTODO component in the answer.
        QCOMPARE(created.contentTypes(), DavCollection::ContentTypes(DavCollection::Todos));

        QVERIFY(server.allExpectationsMet());
        // The list is kept in a local variable because last() returns a reference into it.
        const auto requests = server.requests();
        const ScriptedHttpServer::Request &propfind = requests.last();
        QCOMPARE(propfind.method, QByteArray("PROPFIND"));
        // Depth 0 asks about the collection itself and leaves out its members.
        QCOMPARE(propfind.header("Depth"), QByteArray("0"));
        QVERIFY(propfind.hasHeader("Authorization"));
    }

    // Three ways for the read-back to yield nothing usable: an HTTP error, a body that does not
    // parse, and a valid answer that describes no calendar.
    void readBackFailureKeepsRequested_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("propfind-500") << 500 << QByteArray();
        QTest::newRow("propfind-not-xml") << 207 << QByteArray("not xml");
        // The href and the 200 status are in order, but resourcetype lacks the CalDAV calendar
        // element, so the answer does not describe a calendar.
        QTest::newRow("propfind-no-calendar") << 207
                                              << QByteArray("<multistatus xmlns='DAV:'><response><href>/cal/work/</href>"
                                                            "<propstat><prop><resourcetype><collection/></resourcetype></prop>"
                                                            "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>");
    }

    // The collection exists once the 201 has arrived. Reporting a failed read-back as an error
    // would tempt a caller to create it again and run into the existing one. The job therefore
    // ends without an error and hands back the collection as it was requested.
    void readBackFailureKeepsRequested()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("MKCALENDAR", QStringLiteral("/cal/work/"), ScriptedHttpServer::status(201));
        server.expect("PROPFIND", QStringLiteral("/cal/work/"), ScriptedHttpServer::status(status, body, "application/xml"));

        const DavCollection requested(DavUrl(server.url(QStringLiteral("/cal/work/")), CalDav), QStringLiteral("Work"), DavCollection::Events);
        QPointer<DavCollectionCreateJob> job = new DavCollectionCreateJob(requested);
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        // URL, display name and content types are compared with the request, because no value from
        // the failed read-back may replace them.
        QCOMPARE(job->collection().url().url(), requested.url().url());
        QCOMPARE(job->collection().displayName(), QStringLiteral("Work"));
        QCOMPARE(job->collection().contentTypes(), DavCollection::ContentTypes(DavCollection::Events));
        QVERIFY(server.allExpectationsMet());
    }

    // The status column is the HTTP status sent, and expectedResponseCode is what the job reports.
    // They differ in the two 207 rows, where the code comes from inside the multistatus. The
    // reason is checked apart from the text because some texts leave it out.
    void errors_data()
    {
        QTest::addColumn<Protocol>("protocol");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<QString>("expectedReason");
        QTest::addColumn<int>("expectedResponseCode");

        // Shared by the 405 row and the resource-must-be-null rows. It has no reason appended,
        // even where expectedReason is filled.
        const QString notAllowed = QStringLiteral(
            "The collection has not been created: something exists at that URL already, or the server allows no collection there.");
        const QString unsupported =
            QStringLiteral("The collection has not been created: the server does not support creating this kind of collection.");

        // WebDAV answers 405 when MKCOL meets an existing resource, so the status is enough for
        // this error without a body.
        QTest::newRow("405-exists") << CalDav << 405 << QByteArray() << int(CollectionCreateNotAllowed) << notAllowed << QString() << 405;
        // The reason is the name of the element inside DAV:error, without its prefix.
        QTest::newRow("403-caldav-precondition")
            << CalDav << 403
            << QByteArray("<D:error xmlns:D='DAV:' xmlns:C='urn:ietf:params:xml:ns:caldav'>"
                          "<C:calendar-collection-location-ok/></D:error>")
            << int(CollectionCreateRefused) << refusedText + moreInformation + QStringLiteral("calendar-collection-location-ok")
            << QStringLiteral("calendar-collection-location-ok") << 403;
        // Several preconditions are joined with a comma and a space, in document order.
        QTest::newRow("403-two-preconditions")
            << CardDav << 403
            << QByteArray("<error xmlns='DAV:'><needs-privilege/><valid-resourcetype/></error>") << int(CollectionCreateRefused)
            << refusedText + moreInformation + QStringLiteral("needs-privilege, valid-resourcetype")
            << QStringLiteral("needs-privilege, valid-resourcetype") << 403;
        // A 424 says that the property failed because another one did. The display name is
        // therefore left out and the resourcetype with its 403 is given as the cause.
        QTest::newRow("403-mkcol-response-refused-property")
            << CardDav << 403
            << QByteArray("<D:mkcol-response xmlns:D='DAV:'>"
                          "<D:propstat><D:prop><D:displayname/></D:prop><D:status>HTTP/1.1 424 Failed Dependency</D:status></D:propstat>"
                          "<D:propstat><D:prop><D:resourcetype/></D:prop><D:status>HTTP/1.1 403 Forbidden</D:status></D:propstat>"
                          "</D:mkcol-response>")
            << int(CollectionCreateRefused) << refusedText + moreInformation + QStringLiteral("resourcetype: HTTP/1.1 403 Forbidden")
            << QStringLiteral("resourcetype: HTTP/1.1 403 Forbidden") << 403;
        // The same reading applies to the CalDAV response element. A property of a foreign
        // namespace is given by its local name, and its 409 appears in the reason while the
        // response code stays at the HTTP 403.
        QTest::newRow("403-mkcalendar-response")
            << CalDav << 403
            << QByteArray("<C:mkcalendar-response xmlns:C='urn:ietf:params:xml:ns:caldav' xmlns:D='DAV:'>"
                          "<D:propstat><D:prop><x:color xmlns:x='urn:x'/></D:prop><D:status>HTTP/1.1 409 Conflict</D:status></D:propstat>"
                          "</C:mkcalendar-response>")
            << int(CollectionCreateRefused) << refusedText + moreInformation + QStringLiteral("color: HTTP/1.1 409 Conflict")
            << QStringLiteral("color: HTTP/1.1 409 Conflict") << 403;
        QTest::newRow("403-no-body") << CalDav << 403 << QByteArray() << int(CollectionCreateRefused) << refusedText << QString() << 403;
        // The prefix C is not declared, so no reason is taken from this body. The error code still
        // follows from the 403, and the text is the same as without a body.
        QTest::newRow("403-precondition-undeclared-prefix")
            << CalDav << 403 << QByteArray("<D:error xmlns:D='DAV:'><C:calendar-collection-location-ok/></D:error>") << int(CollectionCreateRefused)
            << refusedText << QString() << 403;
        // This body is well-formed XML but not a DAV error, so its words must not show up as a
        // reason.
        QTest::newRow("403-html-body") << GroupDav << 403 << QByteArray("<html><body>no</body></html>") << int(CollectionCreateRefused)
                                       << refusedText << QString() << 403;
        // A server that knows MKCOL but not its extended form rejects the body with 415. That
        // counts as the same lack of support as a 501 for an unknown method.
        QTest::newRow("415-no-extended-mkcol") << CardDav << 415 << QByteArray() << int(CollectionCreateUnsupported) << unsupported
                                               << QString() << 415;
        QTest::newRow("501-no-mkcalendar") << CalDav << 501 << QByteArray() << int(CollectionCreateUnsupported) << unsupported
                                           << QString() << 501;
        // WebDAV uses 409 when the parent collection does not exist. Without a body there is
        // nothing to classify further, so the general failure text with the number is used.
        QTest::newRow("409-no-parent") << CalDav << 409 << QByteArray() << int(CollectionCreateFailed)
                                       << createFailedText + QStringLiteral(" (409).") << QString() << 409;
        // The body changes the meaning of the 409: resource-must-be-null says that the URL is
        // taken, so the error is the same as for a 405. The response code remains 409.
        QTest::newRow("409-resource-must-be-null")
            << CalDav << 409 << QByteArray("<error xmlns='DAV:'><resource-must-be-null /></error>") << int(CollectionCreateNotAllowed)
            << notAllowed << QStringLiteral("resource-must-be-null") << 409;
        // Another precondition under 409 counts as a refusal and is reported as it would be under
        // 403.
        QTest::newRow("409-other-precondition")
            << CalDav << 409
            << QByteArray("<D:error xmlns:D='DAV:' xmlns:C='urn:ietf:params:xml:ns:caldav'><C:calendar-collection-location-ok/></D:error>")
            << int(CollectionCreateRefused) << refusedText + moreInformation + QStringLiteral("calendar-collection-location-ok")
            << QStringLiteral("calendar-collection-location-ok") << 409;
        // The HTTP status says success while the multistatus holds the refusal. The job must look
        // inside and take 403 as its response code. The precondition decides the error and becomes
        // the reason; the responsedescription appears in neither text.
        QTest::newRow("207-refusal-inside-multistatus")
            << CalDav << 207
            << QByteArray("<ns0:multistatus xmlns:ns0='DAV:'><ns0:response><ns0:href>/home/new/</ns0:href>"
                          "<ns0:status>HTTP/1.1 403 Forbidden</ns0:status><ns0:error><ns0:resource-must-be-null /></ns0:error>"
                          "<ns0:responsedescription>Something already exists</ns0:responsedescription></ns0:response></ns0:multistatus>")
            << int(CollectionCreateNotAllowed) << notAllowed << QStringLiteral("resource-must-be-null") << 403;
        // With no precondition the inner 507 is treated like a direct 507, which the last row
        // shows: same error, same text, same code.
        QTest::newRow("207-refusal-without-precondition")
            << CardDav << 207
            << QByteArray("<multistatus xmlns='DAV:'><response><href>/home/new/</href>"
                          "<status>HTTP/1.1 507 Insufficient Storage</status></response></multistatus>")
            << int(CollectionCreateFailed) << createFailedText + QStringLiteral(" (507).") << QString() << 507;
        // The root's namespace is not the CalDAV one, yet the refused property is still reported.
        // The status also stands before the prop here, so the reading must not depend on their
        // order.
        QTest::newRow("403-misspelt-mkcalendar-response-namespace")
            << CalDav << 403
            << QByteArray("<ns0:mkcalendar-response xmlns:ns0='urn:ietf:params:xml:ns:carldav:' xmlns:ns1='DAV:'>"
                          "<ns1:propstat><ns1:status>HTTP/1.1 404 Not Found</ns1:status><ns1:prop><ns1:owner/></ns1:prop></ns1:propstat>"
                          "</ns0:mkcalendar-response>")
            << int(CollectionCreateRefused) << refusedText + moreInformation + QStringLiteral("owner: HTTP/1.1 404 Not Found")
            << QStringLiteral("owner: HTTP/1.1 404 Not Found") << 403;
        QTest::newRow("507-full") << CardDav << 507 << QByteArray() << int(CollectionCreateFailed)
                                  << createFailedText + QStringLiteral(" (507).") << QString() << 507;
    }

    // Scripts one answer and no PROPFIND, since a failed creation leaves nothing to read back.
    void errors()
    {
        QFETCH(Protocol, protocol);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, expectedError);
        QFETCH(QString, expectedText);
        QFETCH(QString, expectedReason);
        QFETCH(int, expectedResponseCode);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // The method follows the protocol: MKCALENDAR for CalDAV, MKCOL for the CardDAV and
        // GroupDAV rows.
        server.expect(protocol == CalDav ? "MKCALENDAR" : "MKCOL", QStringLiteral("/home/new/"),
                      ScriptedHttpServer::status(status, body, "application/xml; charset=utf-8"));

        QPointer<DavCollectionCreateJob> job =
            new DavCollectionCreateJob(DavCollection(DavUrl(server.url(QStringLiteral("/home/new/")), protocol), QStringLiteral("New"), {}));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), expectedError);
        QCOMPARE(job->errorText(), expectedText);
        QCOMPARE(job->latestResponseCode(), expectedResponseCode);
        // The bare reason is available without the sentence around it.
        QCOMPARE(job->davError().internalErrorText(), expectedReason);
        // No read-back of a collection that was not made.
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(server.allExpectationsMet());
    }

    // The connection is dropped before an answer, so there is no HTTP status and the response code
    // stays 0. The failure is one that may pass, hence canRetryLater().
    void noAnswer()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        dropEveryRequest(server);

        QPointer<DavCollectionCreateJob> job =
            new DavCollectionCreateJob(DavCollection(DavUrl(server.url(QStringLiteral("/home/new/")), CardDav), QString(), {}));
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), int(CollectionCreateFailed));
        QCOMPARE(job->latestResponseCode(), 0);
        QVERIFY(job->canRetryLater());
        // With no status to go by, the error number of the transport is what tells the cause.
        QVERIFY(job->davError().jobErrorCode() != 0);
    }
};

// The job needs an event loop for its network traffic but no windows, so a main function without a
// GUI application is enough. The moc output is included below because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_DavCollectionCreateJob)

#include "tst_davcollectioncreatejob.moc"
