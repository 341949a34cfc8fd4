#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct ps_decoder_s;

/**
 * @brief Speech recognition for the development server: pocketsphinx with the en-us acoustic model over 16 kHz
 * mono s16le PCM.
 *
 * Without a grammar it decodes with the full en-us language model; with a JSGF grammar file it only recognises the
 * grammar's phrases, which is exact on synthetic speech. When the server was built without pocketsphinx, create()
 * fails with a reason.
 */
class PocketsphinxRecognizer
{
public:
    [[nodiscard]] static bool isCompiledIn();
    /** Loads the model (slow: keep the recognizer for the next utterance). nullptr with *error set on failure. */
    [[nodiscard]] static std::unique_ptr<PocketsphinxRecognizer> create(const QString &grammarPath, QString *error);
    ~PocketsphinxRecognizer();

    void startUtterance();
    /** Feeds PCM; an odd trailing byte waits for the next chunk. */
    void feed(const QByteArray &pcm);
    /** The hypothesis so far (empty when none). */
    [[nodiscard]] QString partial() const;
    /** Ends the utterance and returns its text; when the final decoding finds nothing, what partial() last had. */
    QString finish();

private:
    PocketsphinxRecognizer() = default;
    ps_decoder_s *m_decoder = nullptr;
    QByteArray m_carry;
    bool m_inUtterance = false;
};
