// The fixture of the module's page tests: the module registered in the test's prefix for the
// whole program, and a filter with its page created from it by class id, connected to a test
// site and active in a frame.
#pragma once
#include <windows.h>
#include <dshow.h>
#include <ocidl.h>

#include <gtest/gtest.h>

#include "tests/windows/property_pages/page_test_support.h"

class ModulePageTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Creates the filter, asks it for its first page, checks that page's class and opens it.
  void OpenPageOf(const CLSID& filterClass, const CLSID& pageClass);
  void CreateFilter(const CLSID& filterClass);
  void OpenNamedPage(const CLSID& pageClass);
  void ClosePage();
  HWND Dialog() const;
  // Puts the filter in a running graph, or stops it.
  void RunFilter();
  void StopFilter();

  IBaseFilter* filter_ = nullptr;
  IPropertyPage* page_ = nullptr;
  IGraphBuilder* graph_ = nullptr;
  TestPageSite site_;
  PageFrame* frame_ = nullptr;
  bool active_ = false;
};

