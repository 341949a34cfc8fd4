#include "PocketsphinxRecognizer.h"

#include <QFileInfo>

#include <cstring>
#include <vector>

#ifdef ZANTOC_HAVE_POCKETSPHINX
#include <pocketsphinx.h>
#endif

using namespace Qt::StringLiterals;

bool PocketsphinxRecognizer::isCompiledIn()
{
#ifdef ZANTOC_HAVE_POCKETSPHINX
    return true;
#else
    return false;
#endif
}

#ifdef ZANTOC_HAVE_POCKETSPHINX

std::unique_ptr<PocketsphinxRecognizer> PocketsphinxRecognizer::create(const QString &grammarPath, QString *error)
{
    const QByteArray modelDir = POCKETSPHINX_MODELDIR "/en-us";
    const QByteArray hmm = modelDir + "/en-us";
    const QByteArray dict = modelDir + "/cmudict-en-us.dict";
    const QByteArray lm = modelDir + "/en-us.lm.bin";
    if (!QFileInfo::exists(QString::fromUtf8(hmm))) {
        if (error)
            *error = u"the en-us model is not installed"_s;
        return nullptr;
    }
    if (!grammarPath.isEmpty() && !QFileInfo(grammarPath).isReadable()) {
        if (error)
            *error = u"the grammar file cannot be read"_s;
        return nullptr;
    }
    const QByteArray grammar = grammarPath.toLocal8Bit();
    // Dither: a stretch of exact digital silence (a sound server's idle microphone) gives features of log(0), which
    // throw the live cepstral mean off, and the same words were then heard or not depending on how long the silence
    // before them lasted. A fixed seed keeps the noise, and so the result, the same for the same audio.
    const bool withGrammar = !grammarPath.isEmpty();
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(),
                                   withGrammar ? "-jsgf" : "-lm", withGrammar ? grammar.constData() : lm.constData(),
                                   "-dither", "yes", "-seed", "1", "-logfn", "/dev/null", nullptr);
    if (!config) {
        if (error)
            *error = u"the recogniser configuration was refused"_s;
        return nullptr;
    }
    ps_decoder_t *decoder = ps_init(config);
    cmd_ln_free_r(config); // the decoder keeps its own reference
    if (!decoder) {
        if (error)
            *error = u"the recogniser could not load its model"_s;
        return nullptr;
    }
    std::unique_ptr<PocketsphinxRecognizer> recognizer(new PocketsphinxRecognizer);
    recognizer->m_decoder = decoder;
    return recognizer;
}

PocketsphinxRecognizer::~PocketsphinxRecognizer()
{
    if (m_decoder) {
        if (m_inUtterance)
            ps_end_utt(m_decoder);
        ps_free(m_decoder);
    }
}

void PocketsphinxRecognizer::startUtterance()
{
    if (m_inUtterance)
        ps_end_utt(m_decoder);
    m_carry.clear();
    m_inUtterance = ps_start_utt(m_decoder) == 0;
}

void PocketsphinxRecognizer::feed(const QByteArray &pcm)
{
    if (!m_inUtterance)
        return;
    m_carry += pcm;
    const qsizetype samples = m_carry.size() / 2;
    if (samples == 0)
        return;
    // Copy into aligned storage: the frame's bytes carry no alignment guarantee.
    std::vector<int16> buffer(static_cast<size_t>(samples));
    std::memcpy(buffer.data(), m_carry.constData(), size_t(samples) * 2);
    m_carry.remove(0, samples * 2);
    ps_process_raw(m_decoder, buffer.data(), buffer.size(), FALSE, FALSE);
}

QString PocketsphinxRecognizer::partial() const
{
    if (!m_inUtterance)
        return {};
    int32 score = 0;
    const char *hypothesis = ps_get_hyp(m_decoder, &score);
    return hypothesis ? QString::fromUtf8(hypothesis) : QString();
}

QString PocketsphinxRecognizer::finish()
{
    if (!m_inUtterance)
        return {};
    // Ending the utterance decodes it once more, and that pass can come back empty where the live one heard words
    // (a grammar's phrase cut short never reaches the grammar's end). A final never drops what was already heard.
    const QString heard = partial();
    ps_end_utt(m_decoder);
    m_inUtterance = false;
    int32 score = 0;
    const char *hypothesis = ps_get_hyp(m_decoder, &score);
    const QString text = hypothesis ? QString::fromUtf8(hypothesis) : QString();
    return text.isEmpty() ? heard : text;
}

#else

std::unique_ptr<PocketsphinxRecognizer> PocketsphinxRecognizer::create(const QString &, QString *error)
{
    if (error)
        *error = u"the server was built without pocketsphinx"_s;
    return nullptr;
}

PocketsphinxRecognizer::~PocketsphinxRecognizer() = default;
void PocketsphinxRecognizer::startUtterance()
{
}
void PocketsphinxRecognizer::feed(const QByteArray &)
{
}
QString PocketsphinxRecognizer::partial() const
{
    return {};
}
QString PocketsphinxRecognizer::finish()
{
    return {};
}

#endif
