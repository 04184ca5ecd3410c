#!/usr/bin/python3
"""The page of `vesk-setup serve` as a person uses it, in headless Chromium driven by Selenium.

Runs inside the PC namespace of a vesk-sim LAN (web_page_test.sh starts it there) with three
appliances: nas1 two disks, nas2 one disk with markup in its model text, nas3 a RAID 1 volume.
Each check prints "ok: ..." or "FAIL: ..."; the exit status is 1 when one failed.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

FAILURES = []


def check(what, condition, detail=""):
    if condition:
        print("ok: " + what, flush=True)
    else:
        FAILURES.append(what)
        print("FAIL: " + what + (": " + str(detail) if detail else ""), flush=True)
    return condition


def wait_for(driver, what, predicate, seconds):
    """Polls the predicate until it is true; a failed check when it never is."""
    try:
        WebDriverWait(driver, seconds, poll_frequency=0.25,
                      ignored_exceptions=[StaleElementReferenceException]).until(
                          lambda d: predicate())
        return check(what, True)
    except TimeoutException:
        return check(what, False, "not within %d s" % seconds)


class Sim:
    def __init__(self, program, name):
        self.program, self.name = program, name

    def run(self, *args):
        return subprocess.run([self.program, *args, "--name", self.name], check=True,
                              capture_output=True, text=True).stdout

    def status(self):
        return json.loads(self.run("status", "--json"))

    def log(self, machine):
        return self.run("log", machine)


class Page:
    def __init__(self, driver, url):
        self.driver, self.url = driver, url

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def rows(self):
        return self.js("return [...document.querySelectorAll('#appliances tbody tr')]"
                       ".map(tr => [tr.dataset.mac, [...tr.cells].map(td => td.textContent)])")

    def select(self, mac):
        """Clicks the appliance's row. The list is drawn anew whenever a discovery answer comes
        in, so a row found just before a redraw is gone by the click: then it is found again."""
        for attempt in range(5):
            try:
                self.driver.find_element(By.CSS_SELECTOR, 'tr[data-mac="%s"]' % mac).click()
                return
            except StaleElementReferenceException:
                if attempt == 4:
                    raise

    def trays(self):
        return self.js("return [...document.querySelectorAll('#d-trays li')]"
                       ".map(li => li.textContent)")

    def operation(self, kind):
        """The newest operation of this kind as the page shows it: state, elapsed, steps."""
        return self.js("""
            const li = [...document.querySelectorAll('#operations li.operation')]
                .find(li => li.dataset.kind === arguments[0]);
            if (!li) return null;
            return {id: li.dataset.opId, state: li.dataset.state,
                    elapsed: li.querySelector('.elapsed').textContent.trim(),
                    steps: [...li.querySelectorAll('.steps li')].map(s => s.textContent)};
            """, kind)

    def form(self, op):
        return self.driver.find_element(By.CSS_SELECTOR, 'form[data-op="%s"]' % op)

    def result(self, op):
        return self.form(op).find_element(By.CSS_SELECTOR, ".result").text

    def open_section(self, summary):
        self.js("""for (const d of document.querySelectorAll('#details details'))
                     if (d.querySelector('summary').textContent === arguments[0]) d.open = true;""",
                summary)


def status_of(url, headers=None):
    request = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code


def browser(profile_dir):
    options = webdriver.ChromeOptions()
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1280,800",
                 "--user-data-dir=" + profile_dir):
        options.add_argument(flag)
    options.binary_location = "/usr/bin/chromium"
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def format_commands(log):
    return len(re.findall(r"^(fdisk|mkfs\.minix|mkswap /dev/md11|mdadm --create /dev/md11)",
                          log, re.M))


def run(page, sim, artifacts):
    driver = page.driver
    machines = {a["appliance"]: a for a in sim.status()["appliances"]}
    mac = {name: a["mac"].upper() for name, a in machines.items()}

    # Without the token the API refuses, and so does a foreign Host (DNS rebinding).
    base = page.url.split("#")[0].rstrip("/")
    token = page.url.split("#token=")[1]
    check("a request without the token is refused (401)",
          status_of(base + "/api/appliances") == 401)
    check("a request with a wrong token is refused (401)",
          status_of(base + "/api/appliances", {"X-Vesk-Token": "0" * 32}) == 401)
    check("a request naming another host is refused (421)",
          status_of(base + "/api/appliances?token=" + token,
                    {"Host": "rebound.example:18080"}) == 421)
    check("the same request with the token is answered",
          status_of(base + "/api/appliances?token=" + token) == 200)
    driver.get(base + "/")
    wait_for(driver, "the page without its token says how to get one",
             lambda: driver.find_element(By.ID, "no-token").is_displayed(), 10)
    driver.execute_script("sessionStorage.clear()")

    # The table lists all three appliances, live.
    driver.get("about:blank")
    driver.get(page.url)
    wait_for(driver, "the table lists the three appliances with their disks",
             lambda: sorted(r[0] for r in page.rows()) == sorted(mac.values()) and
             all(r[1][5] not in ("…", "?") for r in page.rows()), 45)
    rows = dict(page.rows())
    for name, machine in machines.items():
        check("%s row shows its address" % name,
              rows.get(mac[name], [None, ""])[1] == machine["address"], rows.get(mac[name]))
    check("nas3's RAID 1 volume is in the table", "RAID 1" in rows[mac["nas3"]][6],
          rows[mac["nas3"]])
    # Texts from an appliance are shown as text: nas2's model carries markup.
    check("markup in an appliance's text stays text",
          rows[mac["nas2"]][3] == "<i/id=pwn>NAS</i>" and
          page.js("return document.getElementById('pwn') === null"), rows[mac["nas2"]])

    # Sorting by host name, both ways.
    def natural(text):
        return [int(t) if t.isdigit() else t.lower() for t in re.split(r"(\d+)", text)]

    # The table is drawn at the next animation frame: each check waits for it.
    def names():
        return [r[1][2] for r in page.rows()]

    header = driver.find_element(By.CSS_SELECTOR, 'th[data-key="host_name"]')
    header.click()
    wait_for(driver, "sorted by host name",
             lambda: header.get_attribute("aria-sort") == "ascending" and
             names() == sorted(names(), key=natural), 5)
    header.click()
    wait_for(driver, "sorted by host name, descending",
             lambda: header.get_attribute("aria-sort") == "descending" and
             names() == sorted(names(), key=natural, reverse=True), 5)

    # The details panel shows the disks each profile has.
    expected_trays = {"nas1": ["WD10EFRX", "ST1000VN002"], "nas2": ["WD20EFRX"],
                      "nas3": ["WD10EFRX", "ST1000VN002"]}
    for name, models in expected_trays.items():
        page.select(mac[name])
        wait_for(driver, "%s details show its %d disk(s)" % (name, len(models)),
                 lambda: [any(m in t and "ready" in t for t in page.trays()) for m in models] ==
                 [True] * len(models) and
                 sum("ready" in t for t in page.trays()) == len(models), 15)
    page.select(mac["nas1"])
    wait_for(driver, "nas1 details panel is shown",
             lambda: mac["nas1"] in driver.find_element(By.ID, "d-title").text, 5)

    # The clock, typed, reaches the appliance's date command.
    form = page.form("time")
    form.find_element(By.CSS_SELECTOR, 'input[value="typed"]').click()
    form.find_element(By.NAME, "time").send_keys("2031-05-06 07:08:09")
    form.find_element(By.CSS_SELECTOR, "button").click()
    wait_for(driver, "the clock operation ends done",
             lambda: (page.operation("time") or {}).get("state") == "done", 30)
    check("the appliance ran date with the typed time",
          "date 050607082031.09" in sim.log("nas1"), sim.log("nas1")[-400:])

    # A RAID 1 on nas1's two disks: the host name must be typed; progress, then the volume.
    form = page.form("raid")
    check("RAID levels offered for two disks",
          [o.get_attribute("value") for o in Select(form.find_element(By.NAME, "level")).options]
          == ["1", "0", "linear"])
    Select(form.find_element(By.NAME, "level")).select_by_value("1")
    form.find_element(By.CSS_SELECTOR, "button").click()
    wait_for(driver, "RAID creation without the typed name is refused",
             lambda: page.result("raid").startswith("Refused"), 10)
    check("and no operation started", page.operation("raid") is None)
    host = machines["nas1"].get("host_name") or rows[mac["nas1"]][2]
    form.find_element(By.NAME, "confirm").send_keys(host)
    form.find_element(By.CSS_SELECTOR, "button").click()
    wait_for(driver, "RAID creation runs, with its elapsed time",
             lambda: (page.operation("raid") or {}).get("state") == "running" and
             re.fullmatch(r"\d+ s", (page.operation("raid") or {}).get("elapsed", "")), 15)
    time.sleep(2)
    running = page.operation("raid")
    driver.refresh()
    wait_for(driver, "after a reload the RAID creation is still shown running",
             lambda: (page.operation("raid") or {}).get("id") == running["id"] and
             page.operation("raid")["state"] in ("running", "done"), 15)
    wait_for(driver, "its elapsed time goes on",
             lambda: int((page.operation("raid") or {"elapsed": "0 s"})["elapsed"].split()[0]) >
             int(running["elapsed"].split()[0]), 15)
    wait_for(driver, "RAID creation ends done", lambda: page.operation("raid")["state"] == "done",
             240)
    check("its steps are those the command reported",
          any("RAID creation: done" in s for s in page.operation("raid")["steps"]),
          page.operation("raid")["steps"])
    wait_for(driver, "the table then shows nas1's RAID 1 volume",
             lambda: "RAID 1" in dict(page.rows())[mac["nas1"]][6], 30)
    check("nas1 has md0 as RAID 1", "md0 : active raid1" in
          open("/run/vesk-sim/%s/nas1/root/proc/mdstat" % sim.name).read())

    # The screenshot of the table: by address, nas1's details beside it, the operations below.
    address = driver.find_element(By.CSS_SELECTOR, 'th[data-key="address"]')
    for _ in range(2):
        if address.get_attribute("aria-sort") != "ascending":
            address.click()
    page.select(mac["nas1"])  # the reload during the RAID creation left nothing selected
    wait_for(driver, "nas1 selected again after the reload",
             lambda: mac["nas1"] in driver.find_element(By.ID, "d-title").text and
             len(page.trays()) > 0, 10)
    page.js("document.querySelector('.table-wrap').scrollLeft = 0; window.scrollTo(0, 0);"
            "document.getElementById('details').scrollTop = 0;")
    os.makedirs(artifacts, exist_ok=True)
    driver.save_screenshot(os.path.join(artifacts, "appliances.png"))
    check("screenshot saved", os.path.getsize(os.path.join(artifacts, "appliances.png")) > 1000)

    # A format with a wrong password on nas3: refused, and the appliance formats nothing.
    page.select(mac["nas3"])
    page.open_section("Administrator")
    before = format_commands(sim.log("nas3"))
    driver.find_element(By.ID, "a-password").send_keys("not-the-password")
    form = page.form("format")
    host3 = dict(page.rows())[mac["nas3"]][2]
    form.find_element(By.NAME, "confirm").send_keys(host3)
    form.find_element(By.CSS_SELECTOR, "button").click()
    check("the password field is emptied once sent",
          driver.find_element(By.ID, "a-password").get_attribute("value") == "")
    wait_for(driver, "a wrong password ends refused",
             lambda: (page.operation("format") or {}).get("state") == "refused", 30)
    check("the form shows the refusal, not success",
          page.result("format").startswith("refused") and
          page.form("format").find_element(By.CSS_SELECTOR, ".result").get_attribute("class")
          == "result refusal",
          page.result("format"))
    check("the appliance's log shows no format",
          format_commands(sim.log("nas3")) == before, sim.log("nas3")[-600:])

    # Inventory export.
    csv_status = status_of(base + "/api/inventory.csv?token=" + token)
    check("inventory CSV is served", csv_status == 200, csv_status)

    # A phone's width: one column, no sideways scrolling, the table still there.
    driver.set_window_size(390, 844)
    driver.refresh()
    wait_for(driver, "at a phone's width the table lists the appliances",
             lambda: len(page.rows()) == 3, 20)
    width = page.js("return [document.documentElement.scrollWidth, window.innerWidth]")
    check("at a phone's width nothing scrolls sideways", width[0] <= width[1], width)
    page.select(mac["nas1"])
    wait_for(driver, "at a phone's width the details come below the table",
             lambda: page.js("const d = document.getElementById('details');"
                             "return !d.hidden && d.getBoundingClientRect().top >="
                             " document.getElementById('list').getBoundingClientRect().bottom"), 5)
    driver.save_screenshot(os.path.join(artifacts, "phone.png"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    profile_dir = tempfile.mkdtemp(prefix="vesk-chromium-")
    driver = browser(profile_dir)
    try:
        run(Page(driver, args.url), Sim(args.sim, args.name), args.artifacts)
    except Exception as error:  # a step that could not even run is a failure, with its reason
        check("the browser test ran to its end", False, repr(error))
        driver.save_screenshot(os.path.join(args.artifacts, "failure.png"))
    finally:
        driver.quit()
        shutil.rmtree(profile_dir, ignore_errors=True)
    print("%d failed" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
