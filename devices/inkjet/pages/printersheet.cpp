// ShowPrinterSetup (see printersheet.h).
#include "printersheet.h"

#include "printerpages.h"

#include "qp/resource.h"

namespace quintrel::inkjet::pages {

namespace {

using namespace device::setup;

// Adds one step to the common sheet: filling the state that the printer's pages share.
class CPrinterSetup : public CSetup {
public:
    CPrinterSetup(const std::string& caption, SheetContext& context, PrinterSheetState& state)
        : CSetup(caption, context), m_State(state) {}

protected:
    // The first definition stands in for an unknown title, but m_Work.media is not rewritten, so
    // OK without a media choice keeps the old name.
    void BeforeRun() override {
        m_State.mediaCount = m_State.media->Count(m_State.modelFolder);
        m_State.current = m_State.media->FindOrFirst(m_State.modelFolder, m_Work.media);
    }

private:
    PrinterSheetState& m_State;
};

} // namespace

// The context, the state and the pages are locals declared before the sheet, which refers to them;
// they are destroyed after it and outlive the modal run.
void ShowPrinterSetup(DeviceJobSettings& record, const PrinterSheetRequest& request) {
    SheetContext context;
    context.colorLists = &LibraryColorLists();
    context.spots = request.spots;
    PrinterSheetState state;
    state.modelFolder = request.modelFolder;
    state.media = request.media;
    const qp::HMODULE own = qp::ThisModule();
    CPrinterQualityPage quality(own);
    CPrinterColorPage color(own);
    CPaper paper(own);
    CPrinterSeparations separations(own);
    paper.m_ColorPage = &color;
    paper.m_QualityPage = &quality;
    CPrinterSetup sheet(request.caption, context, state);
    // The order of this list is the order of the tabs.
    for (PrinterPage* page : std::initializer_list<PrinterPage*>{&quality, &color, &paper, &separations}) {
        page->m_State = &state;
        sheet.AddSetupPage(page);
    }
    // The record must be attached before DoModal, which returns only once the sheet is closed.
    sheet.SetRecord(&record);
    sheet.DoModal();
}

} // namespace quintrel::inkjet::pages
