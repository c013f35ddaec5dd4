"""The payment provider's pages in the real program, served by HTTPS stand-ins on the payment
hosts: they stay in the window, and while the window is on one, so does the bank's verification
page on a host of its own; back on the site, the ordinary rules apply again."""

import time
import unittest
import urllib.parse

from harness import OTHER_ORIGIN, SITE, wait_for
from payment_standin import PaymentStandIn
from policy_support import PolicyTestCase


class PaymentPagesTest(PolicyTestCase):
    def setUp(self):
        super().setUp()
        self.payment = PaymentStandIn()
        self.addCleanup(self.payment.stop)

    def test_payment_pages_the_bank_and_the_way_back(self):
        checkout = self.payment.url("127.0.0.2", "/checkout?session=1")
        # The billing host answers with a server redirect to the checkout host.
        billing = self.payment.url("127.0.0.3", "/redirect?to=" + urllib.parse.quote(checkout))
        bank = OTHER_ORIGIN + "/elsewhere?bank=verify"
        back = SITE + "/manager?paid=1"
        after = OTHER_ORIGIN + "/elsewhere?bank=again"
        # /manager -> billing -> checkout -> the bank -> back on the site -> the bank's host again.
        self.site.steer(billing, back, after)
        self.payment.steer(bank)
        self.program = self.start_program()

        wait_for(lambda: self.opened_urls(), timeout=90, what="the handler, after the way back")
        self.assertEqual(self.opened_urls(), [after])
        self.assertEqual([r["url"] for r in self.payment.observed_reports()], [checkout])
        loads = [r["url"] for r in self.site.reports() if r.get("kind") == "load"]
        self.assertEqual(loads, [SITE + "/manager", bank, back])
        # Back on the site the flag is down again wherever the window's requests are decided, so
        # the bank's host is refused before it is asked for anything.
        others = [r["path"] for r in self.site.requests() if r.get("origin") == "other"]
        self.assertIn("/elsewhere?bank=verify", others)
        self.assertNotIn("/elsewhere?bank=again", others)

    # The bank's page was in the window only because the flag was up. Back on the site, going back
    # to it is a navigation like any other: refused and handed to the desktop once, never shown
    # again from the engine's memory of the page.
    def back_to_the_bank(self, site_page, go_back):
        checkout = self.payment.url("127.0.0.2", "/checkout?session=2")
        bank = OTHER_ORIGIN + "/elsewhere?bank=verify"
        self.site.steer(checkout, site_page)
        self.payment.steer(bank)
        self.program = self.start_program()
        self.wait_report(lambda r: r.get("kind") == "load" and r.get("url") == site_page,
                         timeout=90, what="the site page after the bank")
        go_back()
        wait_for(lambda: self.opened_urls(), timeout=30, what="the bank page at the handler")
        time.sleep(2)
        self.assertEqual(self.opened_urls(), [bank])
        reports = self.site.reports()
        self.assertFalse([r for r in reports if r.get("kind") == "restored"],
                         "the bank's page came back")
        loads = [r["url"] for r in reports if r.get("kind") == "load"]
        self.assertEqual(loads, [SITE + "/manager", bank, site_page])
        others = [r["path"] for r in self.site.requests() if r.get("origin") == "other"]
        self.assertEqual(others.count("/elsewhere?bank=verify"), 1, others)
        self.assertEqual([r["url"] for r in self.payment.observed_reports()], [checkout])

    def test_history_back_never_brings_a_page_left_behind_back(self):
        going_back = SITE + "/manager/go-back?paid=1"  # calls history.back() once loaded
        self.back_to_the_bank(going_back, lambda: None)
        seen = self.wait_report(lambda r: r.get("kind") == "after-back", timeout=30,
                                what="the site page, still in the window after history.back()")
        self.assertEqual(seen["url"], going_back)

    def test_alt_left_never_brings_a_page_left_behind_back(self):
        self.back_to_the_bank(SITE + "/manager?paid=2",
                              lambda: self.key(self.main_window(), "alt+Left"))

if __name__ == "__main__":
    unittest.main()
