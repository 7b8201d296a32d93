#ifndef NMEALINESPLITTER_H
#define NMEALINESPLITTER_H

#include <QByteArray>
#include <QList>

// Cuts bytes, as they arrive, into the lines the NMEA readers take: a line ends at its line feed
// and at its first zero byte, and a line longer than MaxLineBytes is dropped whole. The serial
// source and the replay share it, so a log gives the same fixes whichever way it arrives.
class NmeaLineSplitter
{
public:
    static constexpr int MaxLineBytes = 1024;

    // The lines the bytes complete, without their line feeds.
    QList<QByteArray> feed(const QByteArray &bytes);
    // The last line of a stream that ends without a line feed; empty when there is none.
    QByteArray finish();
    void clear();

private:
    QByteArray takeLine();

    QByteArray m_line;
    bool m_tooLong = false;
};

#endif // NMEALINESPLITTER_H
