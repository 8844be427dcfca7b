// Names and error texts from the price services reach the terminal escaped;
// the database keeps them as received.
#include <gtest/gtest.h>

#include <string>

#include "core/console.hpp"
#include "ratevault/ratevault.hpp"
#include "store_fixture.hpp"
#include "sync/azure_detail.hpp"
#include "sync/sync.hpp"

namespace {

using namespace sync_test;

// Wraps fixed text as a fetch response body; the expectation checks that append accepted it.
tv::sync::Body body_of(const std::string& text) {
  tv::sync::Body b;
  EXPECT_TRUE(b.append(text.data(), text.size()));
  return b;
}

TEST(SyncOutsideText, ServiceTextsArePrintedEscapedAndStoredAsReceived) {
  StoreDir store;
  const tv::ratevault::PricingDBSqlite db(store.db_path());
  tv::sync::SyncedItems items;
  // A fake fetch that ignores its arguments and returns one VM whose SKU name carries an escape
  // sequence, a newline and a U+202E character.
  const auto answer = [](const std::string&, int) {
    return body_of(R"({"Items": [{"armSkuName": "D2\u001b[2J\n\u202e", "retailPrice": 0.5, "productName": "VM"}]})");
  };
  const auto failure = [](const std::string&, int) -> tv::sync::Body {
    throw tv::sync::RequestError("HTTP Error 500: Oops \x1b[2J\x1b]0;x\x07");
  };

  tv::console::Capture out;
  tv::sync::detail::azure_vm_prices(db, items, answer, "eastus");
  tv::sync::detail::azure_vm_prices(db, items, failure, "westus");
  // On the terminal, control bytes in the service's error text appear as \x escapes.
  EXPECT_EQ(out.text(),
            "  [Sync] Fetching Azure VM prices for eastus...\n"
            "  [Sync] 1 Azure VM SKUs synced for eastus.\n"
            "  [Sync] Fetching Azure VM prices for westus...\n"
            "  [Sync Warning] Azure VM sync failed for westus: HTTP Error 500: Oops \\x1b[2J\\x1b]0;x\\x07\n");

  // Only eastus adds an item, and its label and stored row keep the name's raw bytes, with U+202E
  // as its UTF-8 encoding.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "azurerm_linux_virtual_machine/eastus (D2\x1b[2J\n\xe2\x80\xae)");
  EXPECT_EQ(rows(store.db_path(), "resource_type = 'azurerm_virtual_machine'"),
            std::vector<std::string>{"azure|azurerm_virtual_machine|D2\x1b[2J\n\xe2\x80\xae|eastus|0.5|0.0|0.0|0.0|0.0|0.0|USD"});
}

}  // namespace
