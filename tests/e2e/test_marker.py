"""The desktop marker object and the overscroll style in the real engine's pages."""

import unittest

from harness import E2ETestCase, OTHER_ORIGIN, SITE
from payment_standin import PaymentStandIn


class MarkerObject(E2ETestCase):
    def test_present_read_only_on_site_pages_after_redirects(self):
        # /manager, then a server redirect to /sign-in.
        self.site.steer(SITE + "/manager/redirect?to=/sign-in")
        self.start_program()
        self.wait_report(lambda r: r["url"] == SITE + "/sign-in", what="/sign-in")

        reports = {r["url"]: r for r in self.site.reports()}
        self.assertIn(SITE + "/manager", reports)
        self.assertIn(SITE + "/sign-in", reports)
        self.assertTrue(any(q["path"].startswith("/manager/redirect") for q in self.site.requests()))
        for page in (SITE + "/manager", SITE + "/sign-in"):
            r = reports[page]
            with self.subTest(page=page):
                self.assertTrue(r["marker"])
                self.assertEqual(r["version"], "0.1.0")
                self.assertTrue(r["frozen"])
                self.assertEqual((r["writable"], r["configurable"], r["enumerable"]),
                                 (False, False, False))
                self.assertFalse(r["in_keys"])
                self.assertFalse(r["in_for_in"])
                # Overwriting, deleting, redefining and changing the version all failed.
                self.assertTrue(r["after_tamper_present"])
                self.assertEqual(r["after_tamper_version"], "0.1.0")
                self.assertTrue(r["overscroll_style"])


    def test_absent_on_the_payment_pages_and_another_origin(self):
        payment = PaymentStandIn()
        self.addCleanup(payment.stop)
        checkout = payment.url("127.0.0.2", "/checkout")
        # While the window is on a payment page, another origin's page stays in the window too.
        self.site.steer(checkout)
        payment.steer(OTHER_ORIGIN + "/elsewhere")
        self.start_program()
        elsewhere = self.wait_report(lambda r: r["url"] == OTHER_ORIGIN + "/elsewhere",
                                     timeout=90, what="the other origin's page")
        self.assertFalse(elsewhere["marker"])
        paid = [r for r in payment.observed_reports() if r["url"] == checkout]
        self.assertEqual(len(paid), 1)
        self.assertFalse(paid[0]["marker"])
        self.assertEqual(paid[0]["origin"], "https://127.0.0.2:%d" % payment.port)


if __name__ == "__main__":
    unittest.main()
