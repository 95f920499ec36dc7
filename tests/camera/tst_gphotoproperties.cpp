// How Quorbel's camera codes become the choices cameras offer through libgphoto2, and back:
// tables of choices as real cameras write them, no camera needed.

#include "camera/CameraSdk.h"
#include "camera/gphoto/GphotoProperties.h"
#include "session/PanelTables.h"

#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>

#include <QtTest>

using namespace quorbel;
using namespace quorbel::gphoto;

namespace {

// The order is kept, so an index into the converted vector is also an index into the QStringList
// it came from; the tables below rely on that for their expected indices.
std::vector<std::string> toChoices(const QStringList& list)
{
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.toStdString());
    return out;
}

// -1 when refused.
int chosen(std::uint32_t property, std::uint32_t code, const QStringList& choices)
{
    // Index 0 is a real choice, so the result is tested for being present, not for being non-zero;
    // -1 can't clash with an index.
    const auto index = chooseValue(property, code, toChoices(choices));
    return index ? static_cast<int>(*index) : -1;
}

const QStringList vcameraSpeeds{"1.0000s", "0.1000s", "0.0500s", "0.0200s", "0.0100s",
                                "0.0050s", "0.0025s", "0.0012s", "0.0001s"};
// A full list in third stops that mixes notations: a word, whole seconds, decimals and fractions.
// The leading "bulb" takes index 0, so "30" is at index 1.
const QStringList dslrSpeeds{"bulb", "30", "25", "20", "15", "13", "10", "8", "6", "5", "4", "3.2", "2.5", "2",
                              "1.6", "1.3", "1", "0.8", "0.6", "0.5", "0.4", "0.3", "1/4", "1/5", "1/6", "1/8",
                              "1/10", "1/13", "1/15", "1/20", "1/25", "1/30", "1/40", "1/50", "1/60", "1/80",
                              "1/100", "1/125", "1/160", "1/200", "1/250", "1/320", "1/400", "1/500", "1/640",
                              "1/800", "1/1000", "1/1250", "1/1600", "1/2000", "1/2500", "1/3200", "1/4000"};

}  // namespace

// Each test named in a _data function runs once per row of that table, with no camera and no state
// carried between rows. Most tables follow one path: a property, a code and a camera's choices go
// through chosen() to chooseValue, and the index is compared, with -1 for a refusal. The shooting
// modes go the other way, from the camera's text to a code.
class TestGphotoProperties : public QObject {
    Q_OBJECT

private slots:
    void secondsAsCamerasWriteThem_data()
    {
        // The expected value doubles as a flag: 0 asks for a refusal, so this table can't describe
        // a text that parses to zero seconds.
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");  // 0: not a speed
        QTest::newRow("fraction") << "1/40" << 0.025;
        QTest::newRow("decimal") << "0.025" << 0.025;
        QTest::newRow("decimal with unit") << "0.0250s" << 0.025;
        QTest::newRow("seconds with a point") << "2.5" << 2.5;
        QTest::newRow("whole seconds") << "30" << 30.0;
        QTest::newRow("seconds sign") << "30\"" << 30.0;
        // The seconds sign stands where the decimal point would be, so 2"5 is 2.5 seconds and not
        // 2 or 25.
        QTest::newRow("seconds sign inside") << "2\"5" << 2.5;
        QTest::newRow("fraction with unit") << "1/4000s" << 0.00025;
        QTest::newRow("spaces") << " 1/8 " << 0.125;
        QTest::newRow("bulb") << "bulb" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        // A zero denominator has to be refused before the division, or the caller would get
        // infinity as a speed.
        QTest::newRow("zero denominator") << "1/0" << 0.0;
        QTest::newRow("negative") << "-1" << 0.0;
        // The whole text must be a speed. Reading the number and ignoring the rest would turn this
        // into 0.025.
        QTest::newRow("trailing words") << "1/40 fast" << 0.0;
    }
    void secondsAsCamerasWriteThem()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        const auto parsed = parseSeconds(text.toStdString());
        // An exact comparison is fine here, because the refusal rows hold the literal 0.0 and
        // nothing is computed.
        if (seconds == 0.0) {
            QVERIFY(!parsed);
        } else {
            // QVERIFY leaves the test when it fails, so the line below doesn't dereference an
            // empty result.
            QVERIFY(parsed);
            // QCOMPARE allows doubles a tiny relative difference, which absorbs the rounding of a
            // division such as 1/4000.
            QCOMPARE(*parsed, seconds);
        }
    }

    // The speed of the label, found however the camera writes it, within a sixth of a stop.
    void shutterCodeToChoice_data()
    {
        // The cells must have exactly the column's type, hence the u suffix on the codes and the
        // int() around indexOf and size, which return a wider type.
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<uint>("code");
        QTest::addColumn<int>("index");
        // The index is looked up rather than counted by hand. indexOf gives -1 for a text that
        // isn't in the list, the same value as a refusal, so keep "1/40" and the others looked up
        // this way in dslrSpeeds, or the row would expect the wrong thing.
        QTest::newRow("1/40 among fractions") << dslrSpeeds << 0x63u << int(dslrSpeeds.indexOf("1/40"));
        QTest::newRow("30\" whole seconds") << dslrSpeeds << 0x10u << 1;
        QTest::newRow("2\"5 with a point") << dslrSpeeds << 0x2Du << int(dslrSpeeds.indexOf("2.5"));
        QTest::newRow("0\"3 decimal") << dslrSpeeds << 0x44u << int(dslrSpeeds.indexOf("0.3"));
        QTest::newRow("2\" row") << dslrSpeeds << 0x30u << int(dslrSpeeds.indexOf("2"));
        QTest::newRow("1/4000 last") << dslrSpeeds << 0x98u << int(dslrSpeeds.size() - 1);
        // No text matches here, so the row passes on the value: 1/10 s and 0.1000s are both 0.1.
        QTest::newRow("1/10 as 0.1000s") << vcameraSpeeds << 0x53u << 1;
        QTest::newRow("1/50 as 0.0200s") << vcameraSpeeds << 0x64u << 3;
        QTest::newRow("1\" as 1.0000s") << vcameraSpeeds << 0x38u << 0;
        // The closest entry is 0.0200s, and log2(0.025 / 0.02) is about 0.32 stop, too far to
        // stand in for 1/40.
        QTest::newRow("1/40 missing") << vcameraSpeeds << 0x63u << -1;
        // The distance is log2(13 / 10), about 0.38 stop. Third-stop neighbours must not replace
        // one another, or the camera would expose differently from what was asked.
        QTest::newRow("1/13 is 0.38 stop from 1/10") << vcameraSpeeds << 0x55u << -1;
        QTest::newRow("30\" missing") << vcameraSpeeds << 0x10u << -1;
        // log2(42 / 40) is about 0.07 stop, well inside the limit of 0.167.
        QTest::newRow("within a sixth: 1/42 for 1/40") << QStringList{"1/30", "1/42", "1/50"} << 0x63u << 1;
        // log2(45 / 40) is about 0.170 stop, just past the limit of 0.167, so this row and the one
        // above fix the tolerance from both sides.
        QTest::newRow("beyond a sixth: 1/45 for 1/40") << QStringList{"1/30", "1/45", "1/60"} << 0x63u << -1;
        // The three entries all lie within a sixth of a stop of 0.025, the outer two about 0.06
        // away. The best one comes second, so taking the first entry in range would give 0 and
        // fail.
        QTest::newRow("nearest wins") << QStringList{"0.0260s", "0.0250s", "0.0240s"} << 0x63u << 1;
        // "bulb" has no length in seconds and can't match, yet it still counts in the index, so
        // the answer is 1 and not 0.
        QTest::newRow("0.0250s for 1/40") << QStringList{"bulb", "0.0250s"} << 0x63u << 1;
        QTest::newRow("empty slot code 0") << dslrSpeeds << 0u << -1;
        QTest::newRow("code outside the list") << dslrSpeeds << 0x12u << -1;
        QTest::newRow("no choices") << QStringList{} << 0x63u << -1;
    }
    void shutterCodeToChoice()
    {
        QFETCH(QStringList, choices);
        QFETCH(uint, code);
        QFETCH(int, index);
        QCOMPARE(chosen(prop::ShutterSpeed, code, choices), index);
    }

    void apertureCodeToChoice_data()
    {
        // Apertures are written with "f/", with "F" or bare, and with or without a trailing ".0".
        // The two lists give the same code different positions, so an index is good only for the
        // list it was chosen from.
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<uint>("code");
        QTest::addColumn<int>("index");
        const QStringList slashed{"f/2.8", "f/3.5", "f/4", "f/4.5", "f/5", "f/5.6", "f/6.3", "f/7.1", "f/8", "f/22"};
        const QStringList plain{"3.5", "4.0", "5.6", "8.0", "11", "16", "22"};
        QTest::newRow("F5.6 as f/5.6") << slashed << 0x30u << 5;
        QTest::newRow("F5.6 as 5.6") << plain << 0x30u << 2;
        // The label says F4.0 and the camera f/4, so comparing the texts after the prefix would
        // miss it; the numbers have to be compared.
        QTest::newRow("F4.0 as f/4") << slashed << 0x28u << 2;
        QTest::newRow("F4.0 as 4.0") << plain << 0x28u << 1;
        QTest::newRow("F5.0 as f/5") << slashed << 0x2Du << 4;
        QTest::newRow("F22") << slashed << 0x50u << 9;
        // The list jumps from f/8 to f/22. A value in the gap is refused, not moved to the nearest
        // end.
        QTest::newRow("F11 missing among f/") << slashed << 0x40u << -1;
        QTest::newRow("F5.6 given as F5.6") << QStringList{"F4", "F5.6"} << 0x30u << 1;
        // Both neighbours are about a third of a stop away, and neither may be taken in place of
        // F5.6.
        QTest::newRow("F5.6 missing") << QStringList{"f/5", "f/6.3"} << 0x30u << -1;
        QTest::newRow("unknown code") << slashed << 0x99u << -1;
    }
    void apertureCodeToChoice()
    {
        QFETCH(QStringList, choices);
        QFETCH(uint, code);
        QFETCH(int, index);
        QCOMPARE(chosen(prop::Aperture, code, choices), index);
    }

    // ISO, white balance, metering and quality: the names cameras give them.
    void namedChoices_data()
    {
        // The property is a column of its own, because one table serves four properties and the
        // same code means different things in them: 3 is tungsten for white balance and evaluative
        // for metering.
        QTest::addColumn<uint>("property");
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<uint>("code");
        QTest::addColumn<int>("index");
        const QStringList isos{"Auto", "100", "200", "400", "800", "3200"};
        QTest::newRow("ISO 100") << uint(prop::IsoSpeed) << isos << 0x48u << 1;
        QTest::newRow("ISO 800") << uint(prop::IsoSpeed) << isos << 0x60u << 4;
        // 800 and 3200 are offered on either side, but a missing sensitivity is refused rather
        // than rounded.
        QTest::newRow("ISO 1600 missing") << uint(prop::IsoSpeed) << isos << 0x68u << -1;
        QTest::newRow("ISO written ISO 200") << uint(prop::IsoSpeed) << QStringList{"ISO 100", "ISO 200"} << 0x50u << 1;

        // Two entries could pass for automatic, "Auto" and "AWB White"; code 0 must give the
        // first. Shade is called "Shadow" here and custom "Manual".
        const QStringList wbNamesWithShadow{"Auto", "AWB White", "Daylight", "Shadow", "Cloudy", "Tungsten", "Fluorescent",
                                  "Flash", "Manual", "Color Temperature"};
        // The same settings under other names and in another order, so both the word and the
        // position have to come from the camera's list.
        const QStringList wbNamesAutomatic{"Automatic", "Daylight", "Fluorescent", "Tungsten", "Flash", "Cloudy", "Shade",
                                  "Preset"};
        QTest::newRow("auto, AWB names") << uint(prop::WhiteBalance) << wbNamesWithShadow << 0u << 0;
        QTest::newRow("auto, Automatic names") << uint(prop::WhiteBalance) << wbNamesAutomatic << 0u << 0;
        QTest::newRow("shade as Shadow") << uint(prop::WhiteBalance) << wbNamesWithShadow << 8u << 3;
        QTest::newRow("shade as Shade") << uint(prop::WhiteBalance) << wbNamesAutomatic << 8u << 6;
        QTest::newRow("cloudy") << uint(prop::WhiteBalance) << wbNamesAutomatic << 2u << 5;
        QTest::newRow("tungsten") << uint(prop::WhiteBalance) << wbNamesWithShadow << 3u << 5;
        QTest::newRow("white fluorescent") << uint(prop::WhiteBalance) << wbNamesAutomatic << 4u << 2;
        QTest::newRow("custom as Manual") << uint(prop::WhiteBalance) << wbNamesWithShadow << 6u << 8;
        QTest::newRow("custom as Preset") << uint(prop::WhiteBalance) << wbNamesAutomatic << 6u << 7;
        QTest::newRow("flash missing") << uint(prop::WhiteBalance) << QStringList{"Auto", "Daylight"} << 5u << -1;
        QTest::newRow("white balance code unknown") << uint(prop::WhiteBalance) << wbNamesWithShadow << 7u << -1;

        // "Average" stands before "Center Weighted Average", so code 5 must not settle for the
        // first entry that contains the word average. Evaluative has no name of its own here and
        // goes to "Multi Spot", not to "Center Spot".
        const QStringList ptpMetering{"Average", "Center Weighted Average", "Multi Spot", "Center Spot"};
        const QStringList nikonMetering{"Matrix", "Center Weighted", "Spot"};
        QTest::newRow("evaluative as Multi Spot") << uint(prop::MeteringMode) << ptpMetering << 3u << 2;
        QTest::newRow("evaluative as Matrix") << uint(prop::MeteringMode) << nikonMetering << 3u << 0;
        QTest::newRow("center-weighted average") << uint(prop::MeteringMode) << ptpMetering << 5u << 1;
        QTest::newRow("center-weighted") << uint(prop::MeteringMode) << nikonMetering << 5u << 1;
        QTest::newRow("partial") << uint(prop::MeteringMode) << QStringList{"Evaluative", "Partial", "Spot"} << 4u << 1;
        // "Spot" is close to partial metering but measures differently, so it isn't offered
        // instead.
        QTest::newRow("partial missing") << uint(prop::MeteringMode) << nikonMetering << 4u << -1;

        // These names contain one another: "RAW" is inside "mRAW" and "RAW + Large Fine JPEG", and
        // "Large Fine JPEG" is inside the latter too. A plain search for a substring would pick
        // the wrong entry, which the rows for RAW alone and for RAW with JPEG would show.
        const QStringList sizedFormats{"Large Fine JPEG", "Large Normal JPEG", "Medium Fine JPEG", "Medium Normal JPEG",
                                       "Small Fine JPEG", "Small Normal JPEG", "RAW + Large Fine JPEG", "mRAW", "RAW"};
        // This list names compression but no size, and calls raw files NEF. "NEF (Raw)" is raw
        // alone; the entries with a plus add a JPEG.
        const QStringList nikonQualities{"JPEG Basic", "JPEG Normal", "JPEG Fine", "NEF (Raw)", "NEF+Basic",
                                         "NEF+Normal", "NEF+Fine"};
        QTest::newRow("small normal") << uint(prop::ImageQuality) << sizedFormats << 0x02120000u << 5;
        QTest::newRow("small fine") << uint(prop::ImageQuality) << sizedFormats << 0x02130000u << 4;
        QTest::newRow("medium normal") << uint(prop::ImageQuality) << sizedFormats << 0x01120000u << 3;
        QTest::newRow("large normal") << uint(prop::ImageQuality) << sizedFormats << 0x00120000u << 1;
        QTest::newRow("large fine") << uint(prop::ImageQuality) << sizedFormats << 0x00130000u << 0;
        QTest::newRow("large RAW with JPEG") << uint(prop::ImageQuality) << sizedFormats << 0x00640013u << 6;
        QTest::newRow("RAW alone, not mRAW") << uint(prop::ImageQuality) << sizedFormats << 0x00640F0Fu << 8;
        QTest::newRow("Nikon normal") << uint(prop::ImageQuality) << nikonQualities << 0x00120000u << 1;
        // The code is small fine, which picked "Small Fine JPEG" from the other list. Where the
        // camera's names carry no size, the size is dropped and the compression decides.
        QTest::newRow("Nikon fine") << uint(prop::ImageQuality) << nikonQualities << 0x02130000u << 2;
        QTest::newRow("Nikon raw") << uint(prop::ImageQuality) << nikonQualities << 0x00640F0Fu << 3;
        QTest::newRow("Nikon raw with fine") << uint(prop::ImageQuality) << nikonQualities << 0x00640013u << 6;
        QTest::newRow("no raw on the camera") << uint(prop::ImageQuality) << QStringList{"Large Fine JPEG"}
                                              << 0x00640F0Fu << -1;
        // Here the names do carry a size, so a missing small size is a refusal and not a reason to
        // take Large Normal.
        QTest::newRow("no small size") << uint(prop::ImageQuality) << QStringList{"Large Fine JPEG", "Large Normal JPEG"}
                                       << 0x02120000u << -1;
        QTest::newRow("quality code unknown") << uint(prop::ImageQuality) << sizedFormats << 0x12345u << -1;
    }
    void namedChoices()
    {
        QFETCH(uint, property);
        QFETCH(QStringList, choices);
        QFETCH(uint, code);
        QFETCH(int, index);
        QCOMPARE(chosen(property, code, choices), index);
    }

    // The code read back is the one whose text in the shooting-mode display names the mode.
    void shootingModes_data()
    {
        // The shown texts are compared letter for letter with those of shootingModeDisplay, so
        // their spelling must stay in step with that table.
        QTest::addColumn<QString>("cameraText");
        QTest::addColumn<QString>("shown");
        QTest::newRow("mode named Manual") << "Manual" << "(Manual Mode";
        QTest::newRow("PTP M") << "M" << "(Manual Mode";
        QTest::newRow("mode AV") << "AV" << "Apper. Priority";
        // A single letter has to match as a whole: "A" is aperture priority although "Auto" and
        // "Action" begin with it, as "Sports" does with "S".
        QTest::newRow("Nikon A") << "A" << "Apper. Priority";
        QTest::newRow("mode TV") << "TV" << "Shutter Prority";
        QTest::newRow("Nikon S") << "S" << "Shutter Prority";
        QTest::newRow("bulb") << "Bulb" << "BULB Mode";
        // "A_DEP" contains "DEP" but is a mode of its own, so the longer name must not fall to the
        // shorter one's rule.
        QTest::newRow("A_DEP") << "A_DEP" << "Auto Depth-of-Field";
        QTest::newRow("DEP") << "DEP" << "Depth-of-Field";
        QTest::newRow("green box") << "Green" << "Auto";
        QTest::newRow("Nikon auto") << "Auto" << "Auto";
        QTest::newRow("auto without flash") << "Automatic (No Flash)" << "Auto";
        // The text names two modes, and night has to win over portrait.
        QTest::newRow("night portrait") << "Night Portrait" << "Night";
        QTest::newRow("sports") << "Sports" << "Sports";
        QTest::newRow("action") << "Action" << "Sports";
        QTest::newRow("portrait") << "Portrait" << "Portrait";
        QTest::newRow("landscape") << "Landscape" << "Landscape";
        QTest::newRow("macro") << "Macro" << "CloseUp";
        QTest::newRow("closeup") << "Closeup" << "CloseUp";
        QTest::newRow("program P") << "P" << "Program";
        QTest::newRow("program") << "Program AE" << "Program";
        // An unrecognised text still yields a code, one that the display shows as "n/a", so there
        // is no separate error to handle.
        QTest::newRow("unknown mode") << "Food" << "n/a";
        QTest::newRow("empty") << "" << "n/a";
    }
    void shootingModes()
    {
        QFETCH(QString, cameraText);
        QFETCH(QString, shown);
        // The code isn't compared itself. It goes on to the panel's table, so the test holds the
        // two tables together and lets the numbers be chosen freely.
        const std::uint32_t code = shootingModeCode(cameraText.toStdString());
        QCOMPARE(session::shootingModeDisplay(code).text, shown);
    }

    // The lists are compared in order, since a property can have several names and the order is
    // part of what settingNames returns.
    void settingNamesTried()
    {
        auto names = [](std::uint32_t property) {
            QStringList out;
            for (const char* n : settingNames(property))
                out << n;
            return out;
        };
        QCOMPARE(names(prop::ShutterSpeed), QStringList{"shutterspeed"});
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces; a list of one name doesn't need them.
        QCOMPARE(names(prop::Aperture), (QStringList{"aperture", "f-number"}));
        QCOMPARE(names(prop::IsoSpeed), QStringList{"iso"});
        QCOMPARE(names(prop::WhiteBalance), QStringList{"whitebalance"});
        QCOMPARE(names(prop::ImageQuality), (QStringList{"imageformat", "imagequality"}));
        QCOMPARE(names(prop::MeteringMode), (QStringList{"meteringmode", "exposuremetermode"}));
        QCOMPARE(names(prop::ShootingMode), (QStringList{"autoexposuremode", "expprogram"}));
        QVERIFY(settingNames(0x999).empty());
    }

    // A file is removed from the camera only from its own memory, never from a card.
    void deletion_data()
    {
        // Storage decides first. The capture target's text counts where the storage is None, and
        // there a file goes only if the text names the camera's working memory.
        QTest::addColumn<int>("storage");
        QTest::addColumn<QString>("captureTarget");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("card") << int(Storage::Card) << "" << false;
        // The text suggests working memory, but the file is on a card, and that settles it.
        QTest::newRow("card, target says RAM") << int(Storage::Card) << "Internal RAM" << false;
        QTest::newRow("fixed memory") << int(Storage::Internal) << "" << true;
        QTest::newRow("read-only memory") << int(Storage::ReadOnly) << "Internal RAM" << false;
        QTest::newRow("working memory, internal RAM") << int(Storage::None) << "Internal RAM" << true;
        QTest::newRow("working memory, Nikon") << int(Storage::None) << "SDRAM" << true;
        QTest::newRow("no storage, target the card") << int(Storage::None) << "Memory card" << false;
        // With nothing to show where the file lives it is kept, because a needless copy can be
        // deleted later and a lost picture can't be restored.
        QTest::newRow("no storage, nothing known") << int(Storage::None) << "" << false;
    }
    void deletion()
    {
        QFETCH(int, storage);
        QFETCH(QString, captureTarget);
        QFETCH(bool, deleted);
        QCOMPARE(deleteAfterDownload(static_cast<Storage>(storage), captureTarget.toStdString()), deleted);
    }

    // Refusals name the value as the lists show it.
    void codeTexts()
    {
        QCOMPARE(codeText(prop::ShutterSpeed, 0x63), std::string("1/40"));
        QCOMPARE(codeText(prop::ShutterSpeed, 0x10), std::string("30\""));
        QCOMPARE(codeText(prop::Aperture, 0x30), std::string("F5.6"));
        QCOMPARE(codeText(prop::IsoSpeed, 0x68), std::string("ISO 1600"));
        QCOMPARE(codeText(prop::MeteringMode, 5), std::string("Center-weighted"));
        // A code without a label is shown as its number in hexadecimal, so a refusal still names
        // something that can be looked up.
        QCOMPARE(codeText(prop::ShutterSpeed, 0), std::string("code 0x0"));
        QCOMPARE(codeText(prop::Aperture, 0x53), std::string("code 0x53"));  // the list's blank item
    }

    // libgphoto2's own words reach the reason of a failure.
    void libraryResultsCarryTheirText()
    {
        // This must come before the texts are asked for: sdkErrorText gets the library's words
        // through the function set here. Nothing in the test takes it out again.
        setLibraryErrorText(&gp_result_as_string);
        // The result travels through fromLibrary into an SdkError and back to a text. Two
        // different results are tried, so one fixed message for any failure wouldn't pass.
        QCOMPARE(QString(sdkErrorText(err::fromLibrary(GP_ERROR_CAMERA_BUSY))),
                 QString(gp_result_as_string(GP_ERROR_CAMERA_BUSY)));
        QCOMPARE(QString(sdkErrorText(err::fromLibrary(GP_ERROR_IO_USB_CLAIM))),
                 QString(gp_result_as_string(GP_ERROR_IO_USB_CLAIM)));
        // Even the library's general error must stay distinguishable from success after the
        // conversion.
        QVERIFY(err::fromLibrary(GP_ERROR) != err::Ok);
        // isBusy and the disconnection check take the library's own result, not the value
        // fromLibrary makes of it.
        QVERIFY(isBusy(GP_ERROR_CAMERA_BUSY));
        QVERIFY(mayBeDisconnected(GP_ERROR_IO_USB_FIND));
        QVERIFY(!mayBeDisconnected(GP_ERROR_BAD_PARAMETERS));
    }
};

// The tests need no window system, so a main without a GUI application is enough. The include
// after it is required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestGphotoProperties)
#include "tst_gphotoproperties.moc"
