#!/usr/bin/python3
"""Writes the committed inputs of the session fuzzer into corpus/.

Each input is written here in the fuzzer's own step language (FuzzScript.h),
so that a reader sees what it does. The inputs named after a fault are its
reproducers: each breaks one of the fuzzer's rules on a relay that has the
fault. Run after changing this file and commit the result.
"""
import pathlib

MODES = {"automatic": 0, "required": 1, "implicit": 2, "none": 3}


def config(mode="none", helo=False, listed=False, starttls=False, auth=False, chunking=False, port465=False):
    return bytes([MODES[mode] | helo << 2 | listed << 3 | starttls << 4 | auth << 5 | chunking << 6 | port465 << 7])


def escape(data):
    return data.replace(b"\xfe", b"\xfe\xfe").replace(b"\xff", b"\xfe\xff")


def script(cfg, *steps):
    return cfg + b"".join(b"\xff" + escape(step) for step in steps)


def C(data):
    return b"C" + data


def R(count, data):
    return b"R%d:" % count + data


def S(*choices):
    return b"S" + bytes(choices)


def X(data):
    return b"X" + data


def Y(count, data):
    return b"Y%d:" % count + data


# Server step styles (first choice byte): bit 0 one command only; bits 1-2
# how replies are cut (0 one read, 1 one read per reply, 2 small pieces).
ONE_READ, PER_REPLY, PIECES = 0, 2, 4

# The server wants a greeting before the first MAIL.
ENVELOPE = b"EHLO pc.local\r\nMAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\n"
HEADER = b"From: a@example.org\r\nX-Mailer: Foo 1.0\r\n\tcontinued\r\nOrganization: Acme\r\nSubject: Hi\r\n"
BODY = b"Hello\r\nHELO x\r\nDATA\r\n..leading dot\r\nX-Mailer: in the body\r\n.\r\n"
CREDENTIALS = b"AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n"

INPUTS = {
    # Dialogues that reach every phase.
    "dialogue-one-command-per-read": script(
        config(listed=True, helo=True, auth=True), S(), C(b"EHLO pc.local\r\n"), S(),
        C(b"MAIL FROM:<a@example.org>\r\n"), S(), C(b"RCPT TO:<b@example.org>\r\n"), S(), C(b"DATA\r\n"), S(),
        C(HEADER + b"\r\n" + BODY), S(), C(b"QUIT\r\n"), S()),
    "dialogue-transparent-pipelined": script(
        config(auth=True, chunking=True, starttls=True), S(), C(b"HELO pc.local\r\n"), S(0, 1),
        C(ENVELOPE + b"DATA\r\n" + HEADER + b"\r\n" + BODY + b"QUIT\r\n"), S(PER_REPLY), S(PIECES | 8)),
    "dialogue-replies-in-pieces": script(
        config(listed=True, starttls=True, chunking=True), C(ENVELOPE), S(PIECES),
        C(b"DATA\r\n"), S(PIECES | 4), C(HEADER), C(b"\r\nbody\r\n.\r\nRSET\r\n"), S(PIECES)),
    "dialogue-lf-line-ends": script(
        config(listed=True), S(), C(b"HELO pc\nMAIL FROM:<a@b>\nRCPT TO:<c@d>\n"), S(), C(b"DATA\n"), S(),
        C(b"From: a\nX-Mailer: b\n\tfolded\nOrganization: c\n\nbody\r\n.\r\n"), S()),
    "dialogue-refused-recipient-and-data": script(
        config(listed=True), S(), C(ENVELOPE + b"DATA\r\n" + HEADER + b"\r\n.\r\n"), S(ONE_READ, 0, 0, 4, 0),
        C(b"RCPT TO:<c@example.org>\r\nDATA\r\n"), S(ONE_READ, 0, 6), S()),
    "login-with-prompts": script(
        config(auth=True, listed=True), S(), C(b"EHLO pc\r\nAUTH LOGIN\r\n"), S(),
        C(b"YWxpY2U=\r\n"), S(), C(b"c2VjcmV0\r\n"), S(), C(ENVELOPE + b"DATA\r\n"), S(),
        C(HEADER + b"\r\n.\r\n"), S()),
    "login-over-long-credential": script(
        config(auth=True), S(), C(b"EHLO pc\r\nAUTH LOGIN\r\n"), S(), R(70000, b"A"), C(b"\r\nNOOP\r\n"), S(), S()),
    "login-cancelled": script(
        config(auth=True), S(), C(b"EHLO pc\r\nAUTH PLAIN\r\n"), S(), C(b"*\r\nNOOP\r\n"), S()),
    "opening-starttls-then-login": script(
        config(mode="automatic", starttls=True, auth=True, listed=True, helo=True),
        C(b"EHLO pc\r\n" + CREDENTIALS), S(), S(), S(), S(), C(ENVELOPE + b"DATA\r\n"), S(),
        C(HEADER + b"\r\n.\r\nQUIT\r\n"), S()),
    "opening-no-starttls-login-refused": script(
        config(mode="automatic", auth=True), C(b"EHLO pc\r\n" + CREDENTIALS + b"NOOP\r\n"), S(), S(), S(), S()),
    "opening-starttls-refused-required": script(
        config(mode="required", starttls=True), C(b"EHLO pc\r\n"), S(), S(ONE_READ, 0, 3), S()),
    "opening-handshake-fails": script(config(mode="automatic", starttls=True), S(), S(), S(), b"F", C(b"EHLO pc\r\n")),
    "tls-from-the-start": script(
        config(mode="implicit", auth=True, listed=True), S(), C(b"EHLO pc\r\n" + CREDENTIALS), S(),
        C(ENVELOPE + b"DATA\r\n"), S(), C(HEADER + b"\r\n.\r\n"), S()),
    "port-465": script(config(mode="automatic", port465=True, auth=True), S(), C(b"EHLO pc\r\n"), S()),
    "http-request-refused": script(config(), C(b"POST / HTTP/1.1\r\nHost: x\r\n\r\nMAIL FROM:<a@b>\r\n"), S()),
    "client-ends-mid-header": script(
        config(listed=True), S(), C(ENVELOPE + b"DATA\r\n"), S(), C(b"Subject: a\r\nX-Mailer: b"), b"E"),
    "server-closes-with-421": script(config(), S(), C(b"NOOP\r\n"), b"Z4"),
    "server-closes-in-the-message": script(
        config(listed=True), S(), C(ENVELOPE + b"DATA\r\n"), S(), C(b"Subject: a\r\n\r\nbody"), b"Z4"),
    "server-answers-in-the-message": script(
        config(), S(), C(ENVELOPE + b"DATA\r\n"), S(), C(b"Subject: a\r\n"), X(b"250 ok\r\n")),
    "server-closes-while-secured": script(config(mode="automatic", starttls=True), C(b"EHLO pc\r\n"), S(), b"Z"),
    "header-line-over-the-bound": script(
        config(listed=True), S(), C(ENVELOPE + b"DATA\r\n"), S(), C(b"X-Mailer: "), R(1100000, b"k"), C(b"\r"),
        C(b"\n.\r\nQUIT\r\n"), S()),
    "kept-header-line-over-the-bound": script(
        config(listed=True), S(), C(ENVELOPE + b"DATA\r\n"), S(), C(b"X-Kept: "), R(1100000, b"k"), C(b"\r"),
        C(b"\n.\r\nQUIT\r\n"), S()),
    "body-cut-at-cr": script(
        config(), S(), C(ENVELOPE + b"DATA\r\n"), S(), C(b"Subject: a\r\n\r\nbody\r"), C(b"\n."), C(b"\r"),
        C(b"\n"), S()),
    "tls-hello-refused": script(config(), C(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"), S()),
    "timeout": script(config(), S(), C(b"NOOP\r\n"), b"W"),

    # Reproducers, one per fault of the session.
    # AUTH pipelined with the envelope and DATA: lines behind it are commands.
    "fault-auth-pipelined-envelope": script(
        config(auth=True, listed=True), S(), C(b"EHLO pc\r\n"), S(),
        C(CREDENTIALS + ENVELOPE.replace(b"EHLO pc.local\r\n", b"") + b"DATA\r\n"), S(), C(HEADER + b"\r\nbody\r\n.\r\n"), S()),
    "fault-auth-pipelined-starttls-bdat": script(
        config(auth=True, starttls=True, chunking=True), S(), C(b"EHLO pc\r\n"), S(),
        C(CREDENTIALS + b"STARTTLS\r\nBDAT 13 LAST\r\nX-Mailer: 1\r\nNOOP\r\n"), S(), S()),
    # A bare LF before the dot is data, in the body and in the header.
    "fault-bare-lf-dot-body": script(
        config(), S(), C(ENVELOPE + b"DATA\r\n"), S(),
        C(b"Subject: a\r\n\r\na\n.\r\nHELO evil\r\nSTARTTLS\r\nBDAT 3 LAST\r\nX-Mailer: b\r\n.\r\n"), S()),
    "fault-bare-lf-dot-header": script(
        config(listed=True, helo=True), S(), C(ENVELOPE + b"DATA\r\n"), S(),
        C(b"Subject: a\n.\r\nX-Mailer: b\r\nHELO evil\r\n\r\nbody\r\n.\r\n"), S()),
    "fault-bare-lf-dot-header-unchanged": script(
        config(), S(), C(ENVELOPE + b"DATA\r\n"), S(), C(b"Subject: a\n.\r\nX-Mailer: b\r\n\r\nbody\r\n.\r\n"), S()),
    # An endless EHLO answer.
    "fault-endless-ehlo-answer": script(config(), S(), C(b"EHLO pc\r\n"), Y(3000, b"250-X-FILLER\r\n")),
    "fault-endless-reply-line": script(config(), S(), C(b"NOOP\r\n"), Y(70000, b"250-X")),
    # Command lines over 128 KiB.
    "fault-long-line-bdat": script(config(chunking=True), S(), C(b"BDAT 0 LAST"), R(131072, b" "), C(b"\r\n"), S()),
    "fault-long-line-data": script(
        config(listed=True), S(), C(ENVELOPE), S(), C(b"DATA"), R(131072, b" "), C(b"\r\n"), S(),
        C(HEADER + b"\r\n.\r\n"), S()),
    # A 354 that does not answer DATA.
    "fault-354-to-mail": script(
        config(listed=True), S(), C(b"EHLO pc\r\n"), S(), C(b"MAIL FROM:<a@example.org>\r\n"), S(ONE_READ, 0xF8),
        C(b"RCPT TO:<b@example.org>\r\n" + HEADER), S(), C(b"DATA\r\n"), S(), C(HEADER + b"\r\n.\r\n"), S()),
    # The server's last bytes without a line end.
    "fault-last-bytes-without-line-end": script(
        config(), S(), C(b"QUIT\r\n"), X(b"221-" + b"z" * 4000 + b"\r\n221 and no line end"), b"Z"),
    "fault-last-bytes-inside-ehlo-answer": script(
        config(), S(), C(b"EHLO pc\r\n"), X(b"250-mx\r\n250-SIZE 10\r\n250 PIPEL"), b"Z"),
    # A dropped header line in front of a dot line (found by this fuzzer).
    "fault-dropped-line-before-the-end": script(
        config(listed=True), S(), C(ENVELOPE + b"DATA\r\n"), S(), C(b"From: a\nX-Mailer: b\r\n.\r\n"), S(),
        C(b"QUIT\r\n"), S()),
    "fault-dropped-line-makes-an-end": script(
        config(listed=True), S(), C(ENVELOPE + b"DATA\r\n"), S(),
        C(b"From: a\r\nX-Mailer: b\n.\r\nSubject: c\r\n\r\nbody\r\n.\r\n"), S(), C(b"QUIT\r\n"), S()),
    "fault-dropped-line-before-a-stuffed-dot": script(
        config(listed=True), S(), C(ENVELOPE + b"DATA\r\n"), S(),
        C(b"From: a\nX-Mailer: b\r\n..x\r\nX-Mailer: c\n.X-Mailer: d\r\n\r\n.\r\n"), S()),
    "fault-stuffing-dot-hides-a-field": script(
        config(listed=True), S(), C(ENVELOPE + b"DATA\r\n"), S(),
        C(b"Subject: a\r\n.Received: from pc\r\n.X-Mailer: b\r\n\r\n.\r\n"), S()),
    # Words of a command separated by blanks other than a space.
    "fault-starttls-with-tab": script(config(starttls=True), S(), C(b"EHLO pc\r\nSTARTTLS\t\r\n"), S(), S()),
    "fault-data-with-vertical-tab": script(
        config(listed=True), S(), C(ENVELOPE), S(), C(b"DATA\x0b\r\n"), S(), C(HEADER + b"\r\n.\r\n"), S()),
    "fault-bdat-with-tab": script(
        config(chunking=True), S(), C(b"EHLO pc\r\nBDAT\t5 LAST\r\nX-Mai"), C(b"NOOP\r\n"), S()),
    # Replies owed to pipelined commands.
    "fault-replies-owed": script(config(), S(), R(3000, b"NOOP\r\n"), S(), S()),
}


def main():
    folder = pathlib.Path(__file__).resolve().parent / "corpus"
    folder.mkdir(exist_ok=True)
    for name, data in INPUTS.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
