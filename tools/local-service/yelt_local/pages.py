"""The web site's pages that the plug-in's window shows, served by the local service.

- "/": the home page (the login form's web icon opens it in the system browser);
- "/plugin/sign-up" (GET: the form; POST: the account is made) and "/plugin/reset-password" (GET:
  the form; POST: the same neutral answer for every name, and for a known one a one-time link to
  "/plugin/reset-password/confirm", where a new password is set): the pages of the login web
  views, which close them with a "yelt://closebrowser" link or, on the sign-up form,
  window.close();
- "/library-v2": the voice library of the voice-library view, with its "yelt://" links and the
  page function pauseIfPlaying that the plug-in runs when the host starts playing;
- "/voices/<id>/preview.wav": a short tone per voice for the library's Preview players;
- "/pay": the payment page a payment link opens (GET: the packs; POST: one purchase per session,
  then "Payment complete" with a "yelt://closebrowser" link back to the library);
- "/downloads": the page the library's "Update available" link opens in the system browser.

Every page is self-contained HTML sent with "Referrer-Policy: no-referrer" and "Cache-Control:
no-store" (the library's address carries the access token). Every value a page shows is escaped
for where it goes: link parts are percent-encoded first and every text and attribute is
HTML-escaped; no value is ever written into a script. Links to the plug-in are plain
<a href="yelt://..."> links, which WebKit hands to the view's navigation policy.

More pages join by adding their routes to Pages.routes().
"""

from __future__ import annotations

import array
import base64
import binascii
import html
import io
import math
import re
import urllib.parse
import wave

from .accounts import Conflict
from .voices import VOICES
from .wire import Reply

PAGE_HEADERS = (("Referrer-Policy", "no-referrer"), ("Cache-Control", "no-store"))
HTML_TYPE = "text/html; charset=utf-8"

USERNAME_PATTERN = re.compile(r"[A-Za-z0-9_.-]{3,32}")
MIN_PASSWORD_LENGTH = 8
SIGN_UP_CREDITS = 120
# Credit packs of the payment page, by the value of its "pack" field.
CREDIT_PACKS = {"500": 500, "2000": 2000}
RESET_ANSWER = "If an account exists, instructions have been sent."
MAX_FORM_BYTES = 64 * 1024
MAX_FORM_FIELDS = 32
USER_AGENT_VERSION = re.compile(r"\bYELT (\d+(?:\.\d+){0,3})\b")

PREVIEW_RATE = 22050
PREVIEW_SECONDS = 2

STYLE = """
body { background: #111; color: #eee; font-family: sans-serif; margin: 24px; }
a { color: #7cf; }
form label { display: block; margin: 8px 0; }
input { margin-left: 8px; }
.message { color: #f87; }
.voice { border: 1px solid #444; border-radius: 6px; padding: 8px 12px; margin: 8px 0; }
.selected { border-color: #7cf; }
.banner { background: #234; padding: 8px 12px; }
footer { margin-top: 24px; color: #999; font-size: small; }
"""

# A voice's player is made on its first Preview click: a page with players starts the browser's
# media framework as it loads, which takes seconds. pauseIfPlaying pauses every playing player;
# its count lets tests see that the plug-in's call arrived.
LIBRARY_SCRIPT = """
window.__yeltPauseCount = 0;
function pauseIfPlaying() {
  for (const player of document.querySelectorAll("audio")) {
    if (!player.paused) player.pause();
  }
  window.__yeltPauseCount += 1;
}
document.addEventListener("click", function (event) {
  const button = event.target.closest("button.preview");
  if (!button) return;
  let player = button.parentElement.querySelector("audio");
  if (!player) {
    player = document.createElement("audio");
    player.controls = true;
    player.src = button.dataset.src;
    button.after(player);
  }
  player.play();
});
"""


def escape(value) -> str:
    return html.escape(str(value), quote=True)


def encode_uri_component(text: str) -> str:
    """As JavaScript's encodeURIComponent: a space becomes %20, "+" %2B and "/" %2F."""
    return urllib.parse.quote(text, safe="-_.!~*'()")


def payment_address_link(address: str) -> str:
    """The "payment" link for an address: its scheme stays literal, and "%", "?", "&", "=" and
    "#" are percent-encoded, so that juce::URL keeps the whole address as the link's path (it
    would cut a raw "?" or "#" off) and the plug-in sees the "https://" prefix before decoding."""
    for raw, encoded in (("%", "%25"), ("?", "%3F"), ("&", "%26"), ("=", "%3D"), ("#", "%23")):
        address = address.replace(raw, encoded)
    return "yelt://payment/" + address


def voice_id(name: str) -> str:
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def version_tuple(text: str) -> tuple:
    return tuple(int(part) for part in text.split("."))


def query_fields(query: str) -> dict:
    """The first value of each query key, decoded as a form field. A query of more than
    MAX_FORM_FIELDS fields reads as one without fields: its page is the page without them."""
    try:
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True, max_num_fields=MAX_FORM_FIELDS)
    except ValueError:
        return {}
    fields = {}
    for key, value in pairs:
        fields.setdefault(key, value)
    return fields


def decode_base64_text(text: str):
    """Base64 of UTF-8 text; None when it is not. A "+" that a query decoder turned into a space
    counts as "+" again."""
    try:
        return base64.b64decode(text.replace(" ", "+"), validate=True).decode("utf-8")
    except (binascii.Error, ValueError):
        return None


def preview_wav(frequency: float) -> bytes:
    frames = PREVIEW_RATE * PREVIEW_SECONDS
    fade = PREVIEW_RATE // 50
    samples = array.array("h")
    for n in range(frames):
        envelope = min(1.0, n / fade, (frames - 1 - n) / fade)
        samples.append(int(8000 * envelope * math.sin(2 * math.pi * frequency * n / PREVIEW_RATE)))
    out = io.BytesIO()
    with wave.open(out, "wb") as writer:
        writer.setnchannels(1)
        writer.setsampwidth(2)
        writer.setframerate(PREVIEW_RATE)
        writer.writeframes(samples.tobytes())
    return out.getvalue()


class Pages:
    """The page handlers. `service` is the running YeltService: its accounts, its settings
    (replaced at every reset), its website address and its console."""

    def __init__(self, service):
        self._service = service
        self._previews = {voice_id(voice.name): 220.0 * 2 ** (index / 4)
                          for index, voice in enumerate(VOICES)}

    def routes(self) -> dict:
        routes = {
            ("GET", "/"): self.home,
            ("GET", "/plugin/sign-up"): self.sign_up_form,
            ("POST", "/plugin/sign-up"): self.sign_up,
            ("GET", "/plugin/reset-password"): self.reset_password_form,
            ("POST", "/plugin/reset-password"): self.reset_password,
            ("GET", "/plugin/reset-password/confirm"): self.reset_confirm_form,
            ("POST", "/plugin/reset-password/confirm"): self.reset_confirm,
            ("GET", "/pay"): self.pay_form,
            ("POST", "/pay"): self.pay,
            ("GET", "/library-v2"): self.library,
            ("GET", "/downloads"): self.downloads,
        }
        for identifier in self._previews:
            routes[("GET", f"/voices/{identifier}/preview.wav")] = self.voice_preview
        return routes

    # -- replies -----------------------------------------------------------------------------

    def _page(self, title: str, body: str, status: int = 200, script: str = ""):
        script_element = f"<script>{script}</script>" if script else ""
        text = ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                f"<title>{escape(title)}</title><style>{STYLE}</style>{script_element}</head>"
                f"<body>{body}</body></html>\n")
        return Reply(status, text.encode("utf-8"), HTML_TYPE, list(PAGE_HEADERS))

    @staticmethod
    def _close_link(caption: str = "Close") -> str:
        return f'<p><a id="close" href="yelt://closebrowser">{escape(caption)}</a></p>'

    # -- home and downloads ------------------------------------------------------------------

    def home(self, request):
        return self._page("Yelt", "<h1>Yelt</h1><p>Voice conversion for your recordings.</p>"
                                  '<p><a id="sign-up" href="/plugin/sign-up?ref=plugin">Create an account</a></p>'
                                  '<p><a id="downloads" href="/downloads">Downloads</a></p>')

    def downloads(self, request):
        version = self._service.settings.latest_version
        return self._page("Yelt downloads",
                          f"<h1>Downloads</h1><p>The latest Yelt is version {escape(version)}, "
                          "as VST3, LV2 and Standalone.</p>")

    # -- sign-up -----------------------------------------------------------------------------

    def sign_up_form(self, request):
        fields = query_fields(request.query)
        return self._sign_up_page(fields.get("ref", ""), fields.get("t", ""), fields.get("h", ""))

    def _sign_up_page(self, ref, wrapper, host, message="", username="", email="", status=200):
        hidden = "".join(f'<input type="hidden" name="{name}" value="{escape(value)}">'
                         for name, value in (("ref", ref), ("t", wrapper), ("h", host)))
        message_html = f'<p class="message" id="message">{escape(message)}</p>' if message else ""
        body = ("<h1>Create your Yelt account</h1>" + message_html
                + '<form id="sign-up" method="post" action="/plugin/sign-up">' + hidden
                + f'<label>User name<input name="username" value="{escape(username)}" autocomplete="username"></label>'
                + f'<label>E-mail<input name="email" type="email" value="{escape(email)}" autocomplete="email"></label>'
                + '<label>Password<input name="password" type="password" autocomplete="new-password"></label>'
                + '<label>Repeat password<input name="password2" type="password" autocomplete="new-password"></label>'
                + '<button id="submit" type="submit">Sign up</button></form>'
                + self._close_link()
                + '<p><button id="close-window" type="button" onclick="window.close()">Close window</button></p>'
                + f'<footer>Plug-in: <span id="wrapper">{escape(wrapper)}</span> &middot; '
                + f'Host: <span id="host">{escape(host)}</span></footer>')
        return self._page("Sign up", body, status)

    def _read_form(self, request, title):
        """The first value of each field of a posted form, or the page that refuses it."""
        if len(request.body) > MAX_FORM_BYTES:
            return None, self._page(title, '<p class="message" id="message">The form is too large.</p>', 413)
        try:
            pairs = urllib.parse.parse_qsl(request.body.decode("utf-8"), keep_blank_values=True,
                                           max_num_fields=MAX_FORM_FIELDS)
        except (UnicodeDecodeError, ValueError):
            return None, self._page(title, '<p class="message" id="message">The form could not be read.</p>', 400)
        fields = {}
        for key, value in pairs:
            fields.setdefault(key, value)
        return fields, None

    def sign_up(self, request):
        fields, refusal = self._read_form(request, "Sign up")
        if refusal is not None:
            return refusal

        username, email = fields.get("username", ""), fields.get("email", "")
        password, repeat = fields.get("password", ""), fields.get("password2", "")
        problem = self._sign_up_problem(username, email, password, repeat)
        user = None
        if problem is None:
            try:
                user = self._service.accounts.create_user(username, email, password, SIGN_UP_CREDITS)
            except Conflict:
                problem = "That user name or e-mail address is already registered."
        if problem is not None:
            request.summary["outcome"] = "refused"
            return self._sign_up_page(fields.get("ref", ""), fields.get("t", ""), fields.get("h", ""),
                                      problem, username, email, 400)

        request.summary.update(outcome="account created", user=user.username)
        return self._page("Account created",
                          "<h1>Account created</h1>"
                          f'<p>Welcome, <span id="username">{escape(user.username)}</span>: your account '
                          f"has {SIGN_UP_CREDITS} credits. Log in from the plug-in.</p>"
                          + self._close_link("Back to the plug-in"))

    def _sign_up_problem(self, username, email, password, repeat):
        accounts = self._service.accounts
        if not USERNAME_PATTERN.fullmatch(username):
            return "A user name has 3 to 32 letters, digits, dots, dashes or underscores."
        if accounts.get_user(username) is not None:
            return "That user name is taken."
        if "@" not in email:
            return "Please enter an e-mail address."
        if accounts.find_by_login(email) is not None:
            return "That e-mail address is already registered."
        return self._password_problem(password, repeat)

    @staticmethod
    def _password_problem(password, repeat):
        if len(password) < MIN_PASSWORD_LENGTH:
            return f"A password has at least {MIN_PASSWORD_LENGTH} characters."
        if password != repeat:
            return "The two passwords differ."
        return None

    # -- password reset ----------------------------------------------------------------------

    def reset_password_form(self, request):
        return self._reset_page()

    def _reset_page(self, message="", status=200):
        message_html = f'<p class="message" id="message">{escape(message)}</p>' if message else ""
        body = ("<h1>Reset your password</h1>" + message_html
                + '<form id="reset" method="post" action="/plugin/reset-password">'
                '<label>User name or e-mail<input name="login" autocomplete="username"></label>'
                '<button id="submit" type="submit">Send instructions</button></form>'
                + self._close_link())
        return self._page("Reset password", body, status)

    def reset_password(self, request):
        fields, refusal = self._read_form(request, "Reset password")
        if refusal is not None:
            return refusal
        login = fields.get("login", "").strip()
        if not login:
            return self._reset_page("Please enter your user name or e-mail address.", 400)

        # The answer is the same whether or not the account exists, so nobody can find out
        # which names are registered; only the service's own output shows the link.
        user = self._service.accounts.find_by_login(login)
        if user is not None:
            code = self._service.accounts.create_reset_code(user.username)
            link = (f"{self._service.website_base_url}/plugin/reset-password/confirm?"
                    + urllib.parse.urlencode({"code": code}))
            request.summary.update(outcome="reset link sent", user=user.username, reset_link=link)
            self._service.console.line(f"YELT-SERVICE RESET LINK {user.username} {link}")
        else:
            request.summary["outcome"] = "reset for unknown login"
        return self._page("Reset password",
                          f'<h1>Reset your password</h1><p id="sent">{escape(RESET_ANSWER)}</p>'
                          + self._close_link("Back to the plug-in"))

    def reset_confirm_form(self, request):
        code = query_fields(request.query).get("code", "")
        if self._service.accounts.reset_code_owner(code) is None:
            return self._link_expired_page("This reset link has expired")
        return self._new_password_page(code)

    def _new_password_page(self, code, message="", status=200):
        message_html = f'<p class="message" id="message">{escape(message)}</p>' if message else ""
        body = ("<h1>Choose a new password</h1>" + message_html
                + '<form id="new-password" method="post" action="/plugin/reset-password/confirm">'
                + f'<input type="hidden" name="code" value="{escape(code)}">'
                + '<label>New password<input name="password" type="password" autocomplete="new-password"></label>'
                + '<label>Repeat password<input name="password2" type="password" autocomplete="new-password"></label>'
                + '<button id="submit" type="submit">Set password</button></form>'
                + self._close_link())
        return self._page("Choose a new password", body, status)

    def reset_confirm(self, request):
        fields, refusal = self._read_form(request, "Choose a new password")
        if refusal is not None:
            return refusal
        code = fields.get("code", "")
        password, repeat = fields.get("password", ""), fields.get("password2", "")
        accounts = self._service.accounts
        if accounts.reset_code_owner(code) is None:
            request.summary["outcome"] = "reset link expired"
            return self._link_expired_page("This reset link has expired")
        problem = self._password_problem(password, repeat)
        if problem is not None:
            request.summary["outcome"] = "refused"
            return self._new_password_page(code, problem, 400)
        username = accounts.use_reset_code(code, password)
        if username is None:  # used by a second form sent at the same moment
            return self._link_expired_page("This reset link has expired")
        request.summary.update(outcome="password changed", user=username)
        return self._page("Password changed",
                          "<h1>Password changed</h1><p>Log in from the plug-in with your new password.</p>"
                          + self._close_link("Back to the plug-in"))

    def _link_expired_page(self, text):
        return self._page(text, f'<h1 id="expired">{escape(text)}</h1>' + self._close_link(), 410)

    # -- payment -----------------------------------------------------------------------------

    def pay_form(self, request):
        session = query_fields(request.query).get("s", "")
        accounts = self._service.accounts
        user = accounts.get_user(accounts.pay_session_owner(session) or "")
        if user is None:
            request.summary["outcome"] = "payment link expired"
            return self._link_expired_page("This payment link has expired")
        request.summary.update(outcome="payment page", user=user.username)
        return self._pay_page(session, user)

    def _pay_page(self, session, user, message="", status=200):
        message_html = f'<p class="message" id="message">{escape(message)}</p>' if message else ""
        packs = "".join(
            f'<form class="pack" id="pack-{pack}" method="post" action="/pay">'
            f'<input type="hidden" name="s" value="{escape(session)}">'
            f'<input type="hidden" name="pack" value="{pack}">'
            f'<button id="buy-{pack}" type="submit">Buy {credits} credits</button></form>'
            for pack, credits in CREDIT_PACKS.items())
        body = ("<h1>Buy credits</h1>" + message_html
                + f'<p>Account <span id="username">{escape(user.username)}</span> &middot; '
                + f'<span id="balance">{escape(user.credits)}</span> credits</p>'
                + packs + self._close_link())
        return self._page("Buy credits", body, status)

    def pay(self, request):
        fields, refusal = self._read_form(request, "Buy credits")
        if refusal is not None:
            return refusal
        session, pack = fields.get("s", ""), fields.get("pack", "")
        accounts = self._service.accounts
        owner = accounts.get_user(accounts.pay_session_owner(session) or "")
        if owner is None:
            request.summary["outcome"] = "payment link expired"
            return self._link_expired_page("This payment link has expired")
        if pack not in CREDIT_PACKS:
            request.summary["outcome"] = "refused"
            return self._pay_page(session, owner, "Please choose one of the packs.", 400)
        user = accounts.spend_pay_session(session, CREDIT_PACKS[pack])
        if user is None:  # spent by a second form sent at the same moment
            return self._link_expired_page("This payment link has expired")
        request.summary.update(outcome="paid", user=user.username, credits=CREDIT_PACKS[pack])
        return self._page("Payment complete",
                          f'<h1 id="complete">Payment complete</h1><p>{CREDIT_PACKS[pack]} credits were added: '
                          f'your balance is <span id="balance">{escape(user.credits)}</span> credits.</p>'
                          + self._close_link("Back to the library"))

    # -- voice library -----------------------------------------------------------------------

    def library(self, request):
        fields = query_fields(request.query)
        user = self._service.accounts.token_user(fields.get("q", ""))
        if user is None:
            request.summary["outcome"] = "not logged in"
            return self._page("Voice library",
                              "<h1>Voice library</h1><p>Log in from the plug-in to use the voice library</p>"
                              + self._close_link(), script=LIBRARY_SCRIPT)

        request.summary.update(outcome="library", user=user.username)
        host = decode_base64_text(fields.get("c", "")) or ""
        selected = decode_base64_text(fields.get("v", ""))
        session = self._service.accounts.create_pay_session(user.username)
        pay_address = f"{self._service.website_base_url}/pay?s={session}"

        parts = []
        if self._update_available(request):
            parts.append('<p class="banner"><a id="update" href="yelt://update/downloads">Update available</a></p>')
        parts.append("<h1>Voice library</h1>")
        parts.append(f'<p>Signed in as <span id="username">{escape(user.username)}</span> &middot; '
                     f'<span id="balance">{escape(user.credits)}</span> credits &middot; '
                     f'Host: <span id="host">{escape(host)}</span></p>')
        for voice in VOICES:
            identifier = voice_id(voice.name)
            is_selected = voice.name == selected
            link = (f"yelt://selectvoice/{encode_uri_component(voice.name)}"
                    f"?cps={int(voice.credits_per_second)}")
            parts.append(
                f'<div class="voice{" selected" if is_selected else ""}" id="voice-{identifier}">'
                f"<h2>{escape(voice.name)}</h2>"
                f"<p>{escape(voice.credits_per_second)} credits per second"
                f'{" &middot; <strong>Selected</strong>" if is_selected else ""}</p>'
                f'<button class="preview" type="button" data-src="/voices/{identifier}/preview.wav">Preview</button>'
                f'<p><a class="select" id="select-{identifier}" href="{escape(link)}">Select</a></p></div>')
        parts.append(f'<p><a id="buy" href="{escape(payment_address_link(pay_address))}">Buy credits</a></p>')
        parts.append(self._close_link())
        return self._page("Voice library", "".join(parts), script=LIBRARY_SCRIPT)

    def _update_available(self, request) -> bool:
        match = USER_AGENT_VERSION.search(request.header("User-Agent", "") or "")
        if match is None:
            return False
        latest = self._service.settings.latest_version
        return version_tuple(match.group(1)) < version_tuple(latest)

    def voice_preview(self, request):
        identifier = request.path.split("/")[2]
        return Reply(200, preview_wav(self._previews[identifier]), "audio/wav",
                              list(PAGE_HEADERS))
