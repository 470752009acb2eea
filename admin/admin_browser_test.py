#!/usr/bin/python3
"""The administration web server as an administrator meets it: a real
browser (headless Chromium through Selenium) logs in with Basic
authentication and loads a page with an image from the file agent, then
uses the console that installing the service put in place: edits the flash
text and sees the viewers' answer change, sees the live counters move while
viewers are answered, posts a bad redirection table and sees the error, sends
a diagnostic request through the relay, finds the relay by its beacon and
charts a log analysis. curl checks the
redirect and the refusals. Everything on loopback, on a machine root of its
own; the relay is ended by its pid.

usage: admin_browser_test.py BIN_DIR SOURCE_DIR [SCREENSHOT.png]
Exit 77 (skipped) when the browser is missing, unless ZONDREL_REQUIRE_PEERS=1.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def eventually(produce, done=bool, tries=50, pause=0.1):
    """Calls produce() until done(value) holds, at most `tries` times; the last value."""
    value = produce()
    for _ in range(tries - 1):
        if done(value):
            break
        time.sleep(pause)
        value = produce()
    return value


def missing(what):
    print(f"{what} is missing (Debian packages chromium, chromium-driver, python3-selenium)")
    return 1 if os.environ.get("ZONDREL_REQUIRE_PEERS") == "1" else SKIP


def main():
    bin_dir, source_dir = sys.argv[1], sys.argv[2]
    if not shutil.which("chromium") or not shutil.which("chromedriver"):
        return missing("chromium or chromedriver")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return missing("python3-selenium")

    root = tempfile.mkdtemp(prefix="zondrel-browser-")
    env = dict(os.environ, ZONDREL_ROOT=root)
    ctl = os.path.join(bin_dir, "zondrelctl")
    home = os.path.join(root, "home") + "/"
    os.makedirs(home + "Java")
    with open(home + "Java/image.html", "w") as page:
        page.write('<HTML><BODY><H1 id="title">Zondrel Administration</H1>'
                   '<IMG id="logo" SRC="logo.gif"></BODY></HTML>')
    shutil.copy(os.path.join(source_dir, "samples/corp/dvlogo.gif"), home + "Java/logo.gif")
    shutil.copytree(os.path.join(source_dir, "samples/corp"), home + "corp")
    with open(home + "Agents.lst", "w") as agents:
        agents.write("HTTP/1.0 200 OK\r\n\r\n2\r\n66816,1\r\n67072,1\r\n")
    viewer_port, admin_port = free_port(), free_port()
    key = r"HKLM\SOFTWARE\Orrinvale\Zondrel"

    def reg(sub, name, kind, data):
        subprocess.run([ctl, "reg", "add", key + sub, "/v", name, "/t", kind, "/d", str(data), "/f"],
                       env=env, check=True, stdout=subprocess.DEVNULL)

    reg("", "HomeDirectory", "REG_SZ", home)
    # Installing the service installs the console and its content types.
    subprocess.run([os.path.join(bin_dir, "zondrel"), "-i"], env=env, check=True, stdout=subprocess.DEVNULL)
    reg(r"\Comm", "LISTEN1", "REG_SZ", f"127.0.0.1,{viewer_port}")
    reg(r"\Admin", "WebPort", "REG_DWORD", admin_port)
    reg(r"\Admin", "JavaPort", "REG_DWORD", 0)
    # A beacon port of its own: the relay's reader listens on the one above.
    reg("", "BeaconPort", "REG_DWORD", free_port())
    subprocess.run([ctl, "admin", "password", "admin"], input=b"s3cret\n", env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    relay = subprocess.Popen([os.path.join(bin_dir, "zondrel"), "-d"], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = []
    driver = None
    try:
        if not wait_for_port(admin_port):
            failures.append("the administration port does not answer")
            return 1
        base = f"http://127.0.0.1:{admin_port}"

        def status(method, path, user=None):
            command = ["curl", "-s", "--path-as-is", "-o", "/dev/null", "-w", "%{http_code}", "-X", method, base + path]
            if user:
                command[1:1] = ["-u", user]
            return subprocess.run(command, capture_output=True, text=True, timeout=30).stdout

        for method, path, user, expected in [
            ("GET", "/Admin/", None, "401"),
            ("GET", "/Admin/", "admin:wrong", "401"),
            ("GET", "/Admin", "admin:s3cret", "302"),
            ("GET", "/Admin/../../etc/passwd", "admin:s3cret", "404"),
            ("GET", "/Admin/missing.html", "admin:s3cret", "404"),
            ("POST", "/Admin/", "admin:s3cret", "405"),
            ("BREW", "/Admin/", "admin:s3cret", "501"),
        ]:
            got = status(method, path, user)
            if got != expected:
                failures.append(f"{method} {path}: {got}, expected {expected}")

        options = webdriver.ChromeOptions()
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--no-proxy-server", f"--user-data-dir={root}/chromium"):
            options.add_argument(argument)
        options.binary_location = shutil.which("chromium")
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        driver.set_page_load_timeout(30)
        driver.get(f"http://admin:s3cret@127.0.0.1:{admin_port}/Admin/image.html")
        title = driver.find_element("id", "title").text
        if title != "Zondrel Administration":
            failures.append(f"page title {title!r}")
        loaded = eventually(lambda: driver.execute_script(
            "const i = document.getElementById('logo'); return i.complete && i.naturalWidth > 0;"))
        if not loaded:
            failures.append("the image did not load")

        # The console: a new flash text reaches the viewers at once.
        from selenium.webdriver.common.by import By
        driver.get(f"http://admin:s3cret@127.0.0.1:{admin_port}/Admin/#flash")
        text = driver.find_element(By.ID, "flash-text")
        eventually(lambda: text.get_attribute("value"))
        text.clear()
        text.send_keys("Set from the browser\n")
        driver.find_element(By.ID, "flash-save").click()
        flash = eventually(
            lambda: subprocess.run(["curl", "-s", "-0", f"http://127.0.0.1:{viewer_port}/KIBO-1/67072-1"],
                                   capture_output=True, timeout=30).stdout.decode("latin-1"),
            lambda text: "Set from the browser" in text)
        if "Set from the browser" not in flash:
            failures.append("the viewers did not get the new flash text: " + flash[-200:])

        # The live counters move while viewers are answered.
        driver.get(f"http://admin:s3cret@127.0.0.1:{admin_port}/Admin/#status")

        def accepted():
            # Read in the page: the table is drawn anew every two seconds.
            return driver.execute_script(
                "for (const row of document.querySelectorAll('#counters tbody tr')) {"
                "  if (row.cells[0].textContent === 'accepted_total') return Number(row.cells[1].textContent);"
                "} return null;")

        before = None
        before = eventually(accepted, lambda count: count is not None)
        for _ in range(20):
            subprocess.run(["curl", "-s", "-0", "-o", "/dev/null", f"http://127.0.0.1:{viewer_port}/KIBO-1/67072-1"],
                           timeout=30)
        after = eventually(accepted, lambda count: before is not None and count is not None and count >= before + 20,
                           tries=60)
        if before is None or after is None or after < before + 20:
            failures.append(f"the live counters did not move: {before} then {after}")
        facts = driver.find_element(By.ID, "status-facts").text
        if "running" not in facts:
            failures.append(f"the status does not say the service runs: {facts!r}")

        # A redirection table that does not parse is refused, and said so.
        driver.get(f"http://admin:s3cret@127.0.0.1:{admin_port}/Admin/#redirect")
        time.sleep(0.5)
        table = driver.find_element(By.ID, "redirect-text")
        table.clear()
        table.send_keys("this is not a redirection table")
        driver.find_element(By.ID, "redirect-save").click()
        message = eventually(lambda: driver.find_element(By.ID, "message").text)
        if "refused" not in message:
            failures.append(f"no error shown for a bad table: {message!r}")

        # A diagnostic request through the relay shows the viewers' answer.
        driver.get(f"http://admin:s3cret@127.0.0.1:{admin_port}/Admin/#diagnostics")
        category = driver.find_element(By.ID, "diagnostics-category")
        category.clear()
        category.send_keys("67072-1")
        from selenium.webdriver.support.ui import Select
        Select(driver.find_element(By.ID, "diagnostics-target")).select_by_value("relay")
        driver.find_element(By.ID, "diagnostics-run").click()
        probe = eventually(lambda: driver.execute_script(
            "const p = document.querySelector('#diagnostics-results .probe'); return p ? p.textContent : '';"),
            tries=100)
        if "status 200" not in probe or "Set from the browser" not in probe:
            failures.append(f"the diagnostic request did not show the relay's answer: {probe[:300]!r}")

        # The relay hears the console's beacon broadcast and tells its counters.
        driver.get(f"http://admin:s3cret@127.0.0.1:{admin_port}/Admin/#relays")
        driver.find_element(By.ID, "relays-run").click()
        cells = eventually(lambda: driver.execute_script(
            "const r = document.querySelector('#relays tbody tr');"
            "return r ? Array.from(r.cells, (c) => c.textContent) : [];"), tries=100)
        if len(cells) != 8 or not cells[7].isdigit() or int(cells[7]) < 20:
            failures.append(f"the relay was not found by its beacon: {cells!r}")

        # The log analysis of the requests above draws its chart.
        subprocess.run([ctl, "event", "set", "WriteLogEntries"], env=env, check=True, stdout=subprocess.DEVNULL)
        driver.get(f"http://admin:s3cret@127.0.0.1:{admin_port}/Admin/#analysis")
        bars, totals = 0, ""

        def requests_counted():
            words = totals.split()
            return int(words[0]) if words and words[0].isdigit() else 0

        for _ in range(50):
            driver.find_element(By.ID, "analysis-run").click()
            time.sleep(0.2)
            bars = driver.execute_script("return document.querySelectorAll('#analysis-chart rect').length;")
            totals = driver.find_element(By.ID, "analysis-totals").text
            if bars > 0 and requests_counted() >= 20:
                break
        if bars == 0 or requests_counted() < 20:
            failures.append(f"the log analysis did not chart the requests: {bars} bars, {totals!r}")
        if len(sys.argv) > 3:
            driver.set_window_size(1200, 900)
            driver.find_element(By.ID, "analysis-run").click()
            time.sleep(1)
            driver.save_screenshot(sys.argv[3])
    finally:
        if driver is not None:
            driver.quit()
        relay.terminate()
        try:
            relay.wait(timeout=30)
        except subprocess.TimeoutExpired:
            relay.kill()
            relay.wait()
        shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
