// The risk figures of a trader account (engine/risk_figures.h): each export writes
// "0" into Result first, then the figure once it has one.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/frame.h"
#include "api/records.h"
#include "engine/risk_figures.h"
#include "model/log.h"
#include "model/utils.h"
#include "platform/numtext.h"
#include "platform/text.h"
#include "ruvoapi.h"

namespace ruvo {
namespace {

// Turns a caller's plain texts into a risk question and the answer back into text. Target bundles
// the names, an engine function computes a double inside the logged-on frame, and PutFigure
// formats it into the caller's buffer. RiskExport joins these steps, and AccountExport narrows it
// to figures that need just a contract and an account. Callers must check the return code, since a
// "0" in Result can be a real figure or the mark of a failed call.
constexpr std::size_t kResultCapacity = 21;
constexpr std::size_t kAccountCapacity = 21;
constexpr std::size_t kOrderIDCapacity = 11;
constexpr std::size_t kPriceCapacity = 21;
// One code covers a null Result or Lots, an exception caught in rvMarginForTrade and a figure that
// is not finite.
constexpr int32_t kUnexpected = RV_ERR_UNEXPECTED;

TRiskTarget Target(const char* exchange, const char* commodity, const char* date, const char* account) {
    return {platform::FieldText(exchange, kNameCapacity), platform::FieldText(commodity, kNameCapacity),
            platform::FieldText(date, kDateCapacity), platform::FieldText(account, kAccountCapacity)};
}

// Result comes without a length, so the caller must supply a buffer of at least 21 bytes.
void Put(char* result, std::string_view text) { platform::CopyToField(result, kResultCapacity, text); }

// The shortest decimal text that fits the field: fewer digits where 15 do not.
std::string FigureText(double value) {
    // Negative zero compares equal to 0, so the assignment runs for it too and drops the sign.
    if (value == 0) value = 0;  // never "-0"
    for (int digits = 15;; --digits) {
        std::string text = platform::FormatGeneral(value, digits);
        // The size must stay below 21 to leave room for the terminating zero. A text like
        // -1.23456789012345E-100 has 22 characters at 15 digits; at 13 digits it has 20 and fits.
        // The test for one digit ends the loop whatever the length.
        if (text.size() < kResultCapacity || digits == 1) return text;
    }
}

// A figure that is not finite is no answer.
int32_t PutFigure(int32_t code, double figure, char* result) {
    // On a failure Result is not touched, so the "0" written earlier stands.
    if (code != 0) return code;
    if (!std::isfinite(figure)) return kUnexpected;
    Put(result, FigureText(figure));
    return 0;
}

template <typename Figure>
int32_t RiskExport(std::string_view name, char* result, Figure&& figure) noexcept {
    if (result == nullptr) return kUnexpected;
    // Written before the logon frame is entered, so Result is defined even if the lambda never
    // runs.
    Put(result, "0");
    return WhenLoggedOn(name, [&](TClassAPI& api) -> int32_t {
        double value = 0;
        const int32_t code = figure(api, value);
        return PutFigure(code, value, result);
    });
}

using AccountFigure = int32_t (*)(TClassAPI& api, const TRiskTarget& target, double& figure);

// An export of one account's figure in a contract.
int32_t AccountExport(std::string_view name, AccountFigure figure, const TRiskTarget& target, char* result) noexcept {
    // Binds the target, so that a three-argument AccountFigure fits the two-argument call
    // RiskExport makes.
    return RiskExport(name, result, [&](TClassAPI& api, double& value) { return figure(api, target, value); });
}

}  // namespace
}  // namespace ruvo

using namespace ruvo;

extern "C" {

RV_API int32_t RV_CALL rvMarginForTrade(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                        const char* TraderAccount, int32_t* Lots, const char* OrderID,
                                        const char* Price, char* Result) {
    // The lambda below dereferences Lots, so null is refused first. RiskExport is not reached on
    // this path, hence the separate "0" and the separate check of Result.
    if (Lots == nullptr) {
        if (Result != nullptr) Put(Result, "0");
        return kUnexpected;
    }
    return RiskExport("rvMarginForTrade", Result, [&](TClassAPI& api, double& figure) -> int32_t {
        try {
            return MarginForTrade(api, Target(ExchangeName, ContractName, ContractDate, TraderAccount), *Lots,
                                  platform::FieldText(OrderID, kOrderIDCapacity),
                                  platform::FieldText(Price, kPriceCapacity), figure);
        } catch (const std::exception&) {
            // The failure is logged here and becomes a return code; Result keeps its "0".
            LogLine("ORM method failed in margincalcs method");
            return kUnexpected;
        }
    });
}

RV_API int32_t RV_CALL rvPLBurnRate(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                    const char* TraderAccount, char* Result) {
    // The temporary target is passed by reference and lives until AccountExport has returned.
    return AccountExport("rvPLBurnRate", &PLBurnRate, Target(ExchangeName, ContractName, ContractDate, TraderAccount),
                         Result);
}

RV_API int32_t RV_CALL rvOpenPositionExposure(const char* ExchangeName, const char* ContractName,
                                              const char* ContractDate, const char* TraderAccount, char* Result) {
    const TRiskTarget target = Target(ExchangeName, ContractName, ContractDate, TraderAccount);
    const auto trace = [&](const char* when) {
        if (!Switch(Debugging) || Result == nullptr) return;
        LogLine(std::string(when) + " : rvOpenPositionExposure: " + std::string(target.exchange) + "\\" +
                std::string(target.commodity) + "\\" + std::string(target.date) + " Trader: " +
                std::string(target.account) + " Exposure " + std::string(platform::FieldText(Result, kResultCapacity)));
    };
    // Runs before AccountExport writes its "0", so this line logs what the buffer held on entry,
    // while the "End" line logs the outcome.
    trace("Start");
    const int32_t code = AccountExport("rvOpenPositionExposure", &OpenPositionExposure, target, Result);
    trace("End");
    return code;
}

RV_API int32_t RV_CALL rvBuyingPowerUsed(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                         const char* TraderAccount, char* Result) {
    return AccountExport("rvBuyingPowerUsed", &BuyingPowerUsed,
                         Target(ExchangeName, ContractName, ContractDate, TraderAccount), Result);
}

RV_API int32_t RV_CALL rvBuyingPowerRemaining(const char* ExchangeName, const char* ContractName,
                                              const char* ContractDate, const char* TraderAccount, char* Result) {
    if (Result == nullptr) return kUnexpected;
    Put(Result, "0");
    // The used figure goes into a local field, so Result shows "0" and never the intermediate
    // value if the call fails.
    char used[kResultCapacity] = {};
    const int32_t code = rvBuyingPowerUsed(ExchangeName, ContractName, ContractDate, TraderAccount, used);
    if (code != 0) return code;
    // Works from the formatted text, so the sum has the precision that fitted the field. A used
    // text of "-25.5" gives 74.5.
    const double remaining = 100 + StrToFloatTrailingMinus(platform::FieldText(used, kResultCapacity), 0);
    return PutFigure(0, remaining, Result);
}

RV_API int32_t RV_CALL rvGetOptionPremium(const char* ExchangeName, const char* ContractName, const char* ContractDate,
                                          char BuySell, const char* Price, int32_t Lots, char* Result) {
    const int32_t code = RiskExport("rvGetOptionPremium", Result, [&](TClassAPI& api, double& figure) {
        return OptionPremium(api, Target(ExchangeName, ContractName, ContractDate, nullptr), BuySell,
                             platform::FieldText(Price, kPriceCapacity), Lots, figure);
    });
    // Traced after failures too, in which case the line shows "0".
    if (Result != nullptr && Switch(TraceAppCalls)) {
        LogLine("rvGetOptionPremium " + std::string(platform::FieldText(Result, kResultCapacity)));
    }
    return code;
}

}  // extern "C"
