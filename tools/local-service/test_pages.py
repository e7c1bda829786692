"""Self-tests of the local service's web pages (pages.py), over real sockets."""

import base64
import html.parser
import io
import os
import sys
import time
import unittest
import urllib.parse
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import test_yelt_service as base  # noqa: E402
from yelt_local import accounts, pages  # noqa: E402

FORM_TYPE = "application/x-www-form-urlencoded"
PLUGIN_AGENT = {"User-Agent": "Mozilla/5.0 (X11; Linux x86_64) YELT 1.2.8"}


class PageParser(html.parser.HTMLParser):
    """Collects elements by id, every link's href, and the text of each element with an id."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids, self.links, self.scripts, self.text, self.previews = {}, [], [], [], []
        self._open_ids, self._in_script = [], False

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if "id" in attributes:
            self.ids[attributes["id"]] = {"tag": tag, **attributes, "text": ""}
            self._open_ids.append(attributes["id"])
        if tag == "a":
            self.links.append(attributes.get("href"))
        if "data-src" in attributes:
            self.previews.append(attributes["data-src"])
        self._in_script = tag == "script"

    def handle_endtag(self, tag):
        if self._open_ids and self.ids[self._open_ids[-1]]["tag"] == tag:
            self._open_ids.pop()
        self._in_script = False

    def handle_data(self, data):
        if self._in_script:
            self.scripts.append(data)
            return
        self.text.append(data)
        for identifier in self._open_ids:
            self.ids[identifier]["text"] += data


def parse(body: bytes) -> PageParser:
    parser = PageParser()
    parser.feed(body.decode("utf-8"))
    return parser


class PageTestCase(base.ServiceTestCase):

    def get_page(self, path, headers=None):
        status, reply_headers, body = base.call(self.port, "GET", path, headers=headers)
        return status, reply_headers, body

    def assert_page_headers(self, headers):
        self.assertEqual("text/html; charset=utf-8", headers["Content-Type"])
        self.assertEqual("no-referrer", headers["Referrer-Policy"])
        self.assertEqual("no-store", headers["Cache-Control"])

    def library_path(self, token, host="", voice=""):
        query = {"q": token, "c": base64.b64encode(host.encode()).decode(),
                 "v": base64.b64encode(voice.encode()).decode()}
        # As the plug-in writes it: "c" unescaped, "v" escaped.
        return (f"/library-v2?q={query['q']}&c={query['c']}"
                f"&v={urllib.parse.quote(query['v'], safe='')}")


class PlainPagesTests(PageTestCase):

    def test_home_downloads_and_reset_pages_carry_their_links_and_headers(self):
        for path, links in (("/", ["/plugin/sign-up?ref=plugin", "/downloads"]),
                            ("/downloads", []),
                            ("/plugin/reset-password", ["yelt://closebrowser"])):
            with self.subTest(path=path):
                status, headers, body = self.get_page(path)
                self.assertEqual(200, status)
                self.assert_page_headers(headers)
                self.assertEqual(links, parse(body).links)

        page = parse(self.get_page("/plugin/reset-password")[2])
        self.assertEqual("/plugin/reset-password", page.ids["reset"]["action"])
        self.assertEqual("post", page.ids["reset"]["method"])

    def test_pages_answer_only_their_own_methods_and_paths(self):
        for method, path in (("POST", "/"), ("GET", "/library-v2/x"), ("GET", "/voices/nobody/preview.wav"),
                             ("DELETE", "/plugin/sign-up")):
            with self.subTest(method=method, path=path):
                status, _, _ = base.call(self.port, method, path)
                self.assertEqual(404, status)

    def test_a_query_past_the_field_bound_reads_as_one_without_fields(self):
        token = self.add_user("ivy")
        session = self.service.accounts.create_pay_session("ivy")

        # Each page's first field, and what the page shows when it reads it or reads nothing.
        rows = (("/library-v2", f"q={token}", lambda s, p: (s, "username" in p.ids), (200, True), (200, False)),
                ("/plugin/sign-up", "h=Ardour", lambda s, p: (s, p.ids["host"]["text"]), (200, "Ardour"), (200, "")),
                ("/pay", f"s={session}", lambda s, p: (s, "username" in p.ids), (200, True), (410, False)))
        padding = [f"x{i}=1" for i in range(pages.MAX_FORM_FIELDS)]
        for path, first, seen, read, unread in rows:
            for count, expected in ((pages.MAX_FORM_FIELDS, read), (pages.MAX_FORM_FIELDS + 1, unread)):
                with self.subTest(path=path, fields=count):
                    status, headers, body = self.get_page(path + "?" + "&".join([first] + padding[:count - 1]))
                    self.assertNotIn(b"Traceback", body)
                    self.assert_page_headers(headers)
                    self.assertEqual(expected, seen(status, parse(body)))


class SignUpTests(PageTestCase):

    def test_form_echoes_wrapper_and_host_escaped_and_offers_both_ways_to_close(self):
        host = '<script>alert(1)</script> "Ardour" (VST3)'
        query = urllib.parse.urlencode({"ref": "plugin", "t": "VST3'\"><b>", "h": host})
        status, headers, body = self.get_page("/plugin/sign-up?" + query)

        self.assertEqual(200, status)
        self.assert_page_headers(headers)
        self.assertNotIn(b"<script>alert", body)
        self.assertNotIn(b"<b>", body)
        page = parse(body)
        self.assertEqual(host, page.ids["host"]["text"])
        self.assertEqual("VST3'\"><b>", page.ids["wrapper"]["text"])
        self.assertEqual(host, self.hidden_field(body, "h"))
        self.assertEqual("plugin", self.hidden_field(body, "ref"))
        self.assertEqual("/plugin/sign-up", page.ids["sign-up"]["action"])
        self.assertEqual("yelt://closebrowser", page.ids["close"]["href"])
        self.assertEqual("window.close()", page.ids["close-window"]["onclick"])
        self.assertEqual([], page.scripts)

    @staticmethod
    def hidden_field(body, name):
        class Finder(html.parser.HTMLParser):
            value = None

            def handle_starttag(self, tag, attrs):
                attributes = dict(attrs)
                if tag == "input" and attributes.get("type") == "hidden" and attributes.get("name") == name:
                    Finder.value = attributes.get("value")

        Finder().feed(body.decode("utf-8"))
        return Finder.value

    def post_form(self, **fields):
        body = urllib.parse.urlencode(fields).encode()
        return base.call(self.port, "POST", "/plugin/sign-up", body, FORM_TYPE)

    def test_refusals_show_the_form_again_with_the_message_and_no_password(self):
        self.add_user("taken", "taken@example.test")
        good = {"ref": "plugin", "t": "LV2", "h": "Ardour (LV2)", "username": "new_user.1",
                "email": "new@example.test", "password": "long-enough", "password2": "long-enough"}
        rows = (
            ({"username": "ab"}, "3 to 32"),
            ({"username": "x" * 33}, "3 to 32"),
            ({"username": "bad name"}, "3 to 32"),
            ({"username": "<script>"}, "3 to 32"),
            ({"username": "taken"}, "user name is taken"),
            ({"email": "no-at-sign"}, "e-mail address"),
            ({"email": "taken@example.test"}, "already registered"),
            ({"password": "short", "password2": "short"}, "at least 8"),
            ({"password2": "long-enougH"}, "differ"),
        )
        for change, message in rows:
            with self.subTest(change=change):
                status, headers, body = self.post_form(**{**good, **change})
                self.assertEqual(400, status)
                self.assert_page_headers(headers)
                page = parse(body)
                self.assertIn(message, page.ids["message"]["text"])
                self.assertEqual("yelt://closebrowser", page.ids["close"]["href"])
                self.assertEqual("Ardour (LV2)", self.hidden_field(body, "h"))
                self.assertNotIn(b"long-enough", body)
                self.assertNotIn(b"<script>", body)
        self.assertIsNone(self.service.accounts.get_user("new_user.1"))

    def test_an_account_made_here_has_120_credits_and_logs_in(self):
        status, headers, body = self.post_form(username="new_user", email="new@example.test",
                                               password="pässword-1", password2="pässword-1")
        self.assertEqual(200, status, body)
        self.assert_page_headers(headers)
        page = parse(body)
        self.assertEqual("new_user", page.ids["username"]["text"])
        self.assertEqual("yelt://closebrowser", page.ids["close"]["href"])
        self.assertEqual("Back to the plug-in", page.ids["close"]["text"])

        status, _, reply = self.login("new@example.test", "pässword-1")
        self.assertEqual(200, status, reply)
        status, _, info = self.info("new_user", reply["access_token"])
        self.assertEqual(120, info["balance"])

    def test_unreadable_or_oversized_forms_are_refused_without_a_traceback(self):
        for body, expected in ((b"\xff\xfe=\xff", 400), (b"a=" + b"x" * (64 * 1024), 413)):
            with self.subTest(expected=expected):
                status, headers, reply = base.call(self.port, "POST", "/plugin/sign-up", body, FORM_TYPE)
                self.assertEqual(expected, status)
                self.assert_page_headers(headers)
                self.assertNotIn(b"Traceback", reply)


class LibraryTests(PageTestCase):

    def test_without_a_known_token_the_page_asks_for_a_login_and_offers_close(self):
        for path in ("/library-v2", "/library-v2?q=unknown&c=&v="):
            with self.subTest(path=path):
                status, headers, body = self.get_page(path)
                self.assertEqual(200, status)
                self.assert_page_headers(headers)
                page = parse(body)
                self.assertIn("Log in from the plug-in to use the voice library", "".join(page.text))
                self.assertEqual(["yelt://closebrowser"], page.links)

    def test_links_select_voices_encoded_buy_credits_and_close(self):
        token = self.add_user("alice", credits=321)
        status, headers, body = self.get_page(self.library_path(token, "Ardour (VST3)"), PLUGIN_AGENT)
        self.assertEqual(200, status)
        self.assert_page_headers(headers)
        page = parse(body)

        self.assertEqual("alice", page.ids["username"]["text"])
        self.assertEqual("321", page.ids["balance"]["text"])
        self.assertEqual("Ardour (VST3)", page.ids["host"]["text"])
        self.assertEqual({"yelt://selectvoice/Neutral?cps=1", "yelt://selectvoice/My%20Voice?cps=2",
                          "yelt://selectvoice/Bright?cps=3", "yelt://selectvoice/Warm?cps=3"},
                         {v["href"] for k, v in page.ids.items() if k.startswith("select-")})
        self.assertEqual("yelt://closebrowser", page.ids["close"]["href"])
        self.assertNotIn("update", page.ids)

        buy = page.ids["buy"]["href"]
        prefix = f"yelt://payment/http://127.0.0.1:{self.port}/pay%3Fs%3D"
        self.assertTrue(buy.startswith(prefix), buy)
        self.assertRegex(buy[len(prefix):], r"^[A-Za-z0-9_-]+$")
        self.assertIn("function pauseIfPlaying()", "".join(page.scripts))
        self.assertIn("__yeltPauseCount", "".join(page.scripts))
        self.assertEqual({f"/voices/{v}/preview.wav" for v in ("neutral", "my-voice", "bright", "warm")},
                         set(page.previews))

    def test_names_that_need_encoding_and_the_selected_voice(self):
        self.assertEqual("A%2BB%2FC%20D", pages.encode_uri_component("A+B/C D"))
        self.assertEqual("yelt://payment/https://h/p%3Fs%3Da%26b%3D1%2520%23x",
                         pages.payment_address_link("https://h/p?s=a&b=1%20#x"))

        token = self.add_user("bob")
        for voice, selected in (("My Voice", "voice-my-voice"), ("", None), ("Nobody", None)):
            with self.subTest(voice=voice):
                page = parse(self.get_page(self.library_path(token, "h", voice))[2])
                marked = [k for k, v in page.ids.items() if "selected" in v.get("class", "")]
                self.assertEqual([selected] if selected else [], marked)
                if selected:
                    self.assertIn("Selected", page.ids[selected]["text"])

    def test_echoed_values_are_escaped_and_c_is_read_tolerantly(self):
        token = self.add_user("carol")
        host = '<img src=x onerror=alert(1)> "Reaper" (VST3) ü'
        encoded = base64.b64encode(host.encode()).decode()
        self.assertIn("+", encoded + base64.b64encode(b"\xfb\xff").decode())
        # "c" arrives unescaped, so a decoder turns its "+" into a space.
        status, _, body = self.get_page(f"/library-v2?q={token}&c={encoded}&v=")
        self.assertEqual(200, status)
        self.assertNotIn(b"<img", body)
        self.assertEqual(host, parse(body).ids["host"]["text"])

        for garbage in ("%%%", "not+base64!", "%FF%FE", "QUJD%00"):
            with self.subTest(c=garbage):
                status, _, body = self.get_page(f"/library-v2?q={token}&c={garbage}&v={garbage}")
                self.assertEqual(200, status)
                self.assertEqual("", parse(body).ids["host"]["text"])

    def test_update_banner_only_for_a_plugin_older_than_the_latest_version(self):
        token = self.add_user("dave")
        rows = (("1.2.8", PLUGIN_AGENT, False),
                ("1.3.0", PLUGIN_AGENT, True),
                ("1.2.10", PLUGIN_AGENT, True),
                ("1.3.0", {"User-Agent": "Mozilla/5.0"}, False),
                ("1.2.7", PLUGIN_AGENT, False))
        for latest, agent, shown in rows:
            with self.subTest(latest=latest, agent=agent):
                self.control("POST", "/settings", {"latest_version": latest})
                page = parse(self.get_page(self.library_path(token), agent)[2])
                self.assertEqual(shown, "update" in page.ids)
                if shown:
                    self.assertEqual("yelt://update/downloads", page.ids["update"]["href"])

    def test_voice_previews_are_short_tones(self):
        for identifier in ("neutral", "my-voice", "bright", "warm"):
            with self.subTest(voice=identifier):
                status, headers, body = self.get_page(f"/voices/{identifier}/preview.wav")
                self.assertEqual(200, status)
                self.assertEqual("audio/wav", headers["Content-Type"])
                with wave.open(io.BytesIO(body)) as reader:
                    self.assertEqual(2.0, reader.getnframes() / reader.getframerate())
                    self.assertEqual(1, reader.getnchannels())


def post_form(port, path, **fields):
    return base.call(port, "POST", path, urllib.parse.urlencode(fields).encode(), FORM_TYPE)


def hidden_fields(body):
    class Finder(html.parser.HTMLParser):
        def __init__(self):
            super().__init__()
            self.values = {}

        def handle_starttag(self, tag, attrs):
            attributes = dict(attrs)
            if tag == "input" and attributes.get("type") == "hidden":
                self.values.setdefault(attributes.get("name"), attributes.get("value"))

    finder = Finder()
    finder.feed(body.decode("utf-8"))
    return finder.values


class PasswordResetTests(PageTestCase):

    def reset(self, login):
        return post_form(self.port, "/plugin/reset-password", login=login)

    def reset_links(self):
        return [e["summary"]["reset_link"] for e in self.log_entries() if "reset_link" in e["summary"]]

    def test_the_answer_is_the_same_for_known_and_unknown_accounts(self):
        self.add_user("erin", "erin@example.test")
        answers = []
        for login in ("erin", "erin@example.test", "nobody", "<script>x</script>"):
            with self.subTest(login=login):
                status, headers, body = self.reset(login)
                self.assertEqual(200, status)
                self.assert_page_headers(headers)
                page = parse(body)
                self.assertEqual(pages.RESET_ANSWER, page.ids["sent"]["text"])
                self.assertEqual("yelt://closebrowser", page.ids["close"]["href"])
                self.assertNotIn(b"<script>", body)
                answers.append(body)
        self.assertEqual(1, len(set(answers)))
        links = self.reset_links()
        self.assertEqual(2, len(links))
        self.assertTrue(all(link.startswith(f"http://127.0.0.1:{self.port}/plugin/reset-password/confirm?code=")
                            for link in links))
        self.assertEqual(2, sum("YELT-SERVICE RESET LINK erin http://" in line
                                for line in self.running.console.lines))

        status, _, body = self.reset("  ")
        self.assertEqual(400, status)
        self.assertIn("user name or e-mail", parse(body).ids["message"]["text"])

    def test_a_reset_link_sets_a_new_password_once(self):
        self.add_user("frank", "frank@example.test", password="old-password")
        self.reset("frank")
        link = urllib.parse.urlsplit(self.reset_links()[-1])
        code = urllib.parse.parse_qs(link.query)["code"][0]

        status, headers, body = self.get_page(f"{link.path}?{link.query}")
        self.assertEqual(200, status)
        self.assert_page_headers(headers)
        self.assertEqual("/plugin/reset-password/confirm", parse(body).ids["new-password"]["action"])
        self.assertEqual(code, hidden_fields(body)["code"])

        for password, repeat, message in (("short", "short", "at least 8"), ("new-password", "new-passwort", "differ")):
            with self.subTest(password=password, repeat=repeat):
                status, _, body = post_form(self.port, link.path, code=code, password=password, password2=repeat)
                self.assertEqual(400, status)
                self.assertIn(message, parse(body).ids["message"]["text"])
                self.assertEqual(code, hidden_fields(body)["code"])

        status, _, body = post_form(self.port, link.path, code=code, password="new-password", password2="new-password")
        self.assertEqual(200, status, body)
        self.assertEqual("yelt://closebrowser", parse(body).ids["close"]["href"])
        self.assertEqual(401, self.login("frank", "old-password")[0])
        self.assertEqual(200, self.login("frank@example.test", "new-password")[0])

        # Spent, unknown and expired codes all get the expired page, and change nothing.
        expired = self.service.accounts.create_reset_code("frank", now=time.time() - accounts.RESET_CODE_SECONDS - 1)
        for stale in (code, "unknown", expired, ""):
            with self.subTest(code=stale):
                status, headers, body = self.get_page(f"{link.path}?code={stale}")
                self.assertEqual(410, status)
                self.assert_page_headers(headers)
                self.assertIn("This reset link has expired", parse(body).ids["expired"]["text"])
                status, _, body = post_form(self.port, link.path, code=stale, password="third-password",
                                            password2="third-password")
                self.assertEqual(410, status)
                self.assertEqual("yelt://closebrowser", parse(body).ids["close"]["href"])
        self.assertEqual(200, self.login("frank", "new-password")[0])

    def test_bad_forms_come_back_with_a_message_never_a_traceback(self):
        for path in ("/plugin/reset-password", "/plugin/reset-password/confirm", "/pay"):
            for body, expected in ((b"\xff\xfe=\xff", 400), (b"a=" + b"x" * (64 * 1024), 413)):
                with self.subTest(path=path, expected=expected):
                    status, headers, reply = base.call(self.port, "POST", path, body, FORM_TYPE)
                    self.assertEqual(expected, status)
                    self.assert_page_headers(headers)
                    self.assertIn("message", parse(reply).ids)
                    self.assertNotIn(b"Traceback", reply)


class PaymentTests(PageTestCase):

    def session_for(self, username, now=None):
        return self.service.accounts.create_pay_session(username, now=now)

    def test_a_session_from_the_service_buys_once_then_says_so(self):
        token = self.add_user("gina", credits=7)
        status, _, reply = self.paylink("gina", token)
        self.assertEqual(200, status)
        link = urllib.parse.urlsplit(reply["paylink"])

        status, headers, body = self.get_page(f"{link.path}?{link.query}")
        self.assertEqual(200, status)
        self.assert_page_headers(headers)
        page = parse(body)
        self.assertEqual("gina", page.ids["username"]["text"])
        self.assertEqual("7", page.ids["balance"]["text"])
        self.assertEqual("yelt://closebrowser", page.ids["close"]["href"])
        session = urllib.parse.parse_qs(link.query)["s"][0]
        for pack in ("500", "2000"):
            self.assertEqual("/pay", page.ids[f"pack-{pack}"]["action"])
            self.assertEqual("post", page.ids[f"pack-{pack}"]["method"])
        self.assertEqual({"s": session, "pack": "500"}, hidden_fields(body))

        status, _, body = post_form(self.port, "/pay", s=session, pack="2000")
        self.assertEqual(200, status, body)
        page = parse(body)
        self.assertEqual("Payment complete", page.ids["complete"]["text"])
        self.assertEqual("2007", page.ids["balance"]["text"])
        self.assertEqual("yelt://closebrowser", page.ids["close"]["href"])
        self.assertEqual("Back to the library", page.ids["close"]["text"])
        self.assertEqual(2007, self.info("gina", token)[2]["balance"])

        # The same session again, by either method: the expired page, and no second purchase.
        for method in ("GET", "POST"):
            with self.subTest(method=method):
                if method == "GET":
                    status, headers, body = self.get_page(f"/pay?s={session}")
                else:
                    status, headers, body = post_form(self.port, "/pay", s=session, pack="500")
                self.assertEqual(410, status)
                self.assert_page_headers(headers)
                self.assertIn("This payment link has expired", parse(body).ids["expired"]["text"])
                self.assertEqual(["yelt://closebrowser"], parse(body).links)
        self.assertEqual(2007, self.info("gina", token)[2]["balance"])

    def test_unknown_expired_or_unpriced_purchases_change_nothing(self):
        token = self.add_user("hank", credits=10)
        expired = self.session_for("hank", now=time.time() - accounts.PAY_SESSION_SECONDS - 1)
        for fields in ({"s": expired, "pack": "500"}, {"s": "unknown", "pack": "500"}, {"pack": "500"}):
            with self.subTest(fields=fields):
                status, _, body = post_form(self.port, "/pay", **fields)
                self.assertEqual(410, status)
                self.assertIn("expired", parse(body).ids["expired"]["text"])
        self.assertEqual(410, self.get_page(f"/pay?s={expired}")[0])

        live = self.session_for("hank")
        for pack in ("", "499", "500 ", "-500", "<b>"):
            with self.subTest(pack=pack):
                status, _, body = post_form(self.port, "/pay", s=live, pack=pack)
                self.assertEqual(400, status)
                self.assertIn("choose one of the packs", parse(body).ids["message"]["text"])
                self.assertNotIn(b"<b>", body)
        self.assertEqual(10, self.info("hank", token)[2]["balance"])
        self.assertEqual(200, post_form(self.port, "/pay", s=live, pack="500")[0])
        self.assertEqual(510, self.info("hank", token)[2]["balance"])

    def test_user_names_are_escaped_on_the_library_and_payment_pages(self):
        name = '<script>alert("x")</script>\'"'
        token = self.add_user(name, "odd@example.test")
        for path in (self.library_path(token), f"/pay?s={self.session_for(name)}"):
            with self.subTest(path=path.split("?")[0]):
                status, _, body = self.get_page(path)
                self.assertEqual(200, status)
                self.assertNotIn(b"<script>alert", body)
                page = parse(body)
                self.assertEqual(name, page.ids["username"]["text"])
                self.assertFalse(any("alert" in script for script in page.scripts))


if __name__ == "__main__":
    unittest.main()
